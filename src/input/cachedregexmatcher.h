#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QRegExp>
#include <QString>
#include <QVariant>
#include <QVariantList>

// An ordered list of (regular expression, result) pairs. match() gives the results of every pattern
// found in the input, in the order the patterns were added, and caches non-empty answers per input.
// The inputs can be a socket client's own texts, so the cache is emptied whenever it would grow past
// MaximumCachedInputs.
// Patterns are QRegExp patterns in the default syntax, case-sensitive, searched (not anchored): a
// caller that wants a whole-string match adds the anchors itself. GUI thread only.
class CachedRegexMatcher : public QObject {
    Q_OBJECT
public:
    // allowDuplicates false makes a pattern added again replace every earlier entry with that pattern.
    explicit CachedRegexMatcher(bool allowDuplicates = true, QObject* parent = nullptr);
    ~CachedRegexMatcher() override;

    // False (and a warning) when the pattern does not compile. The cache is left alone: callers add
    // patterns only right after clear().
    bool addMatcher(const QString& pattern, const QVariant& result);
    // A string result of a pattern with capture groups has its markers %1, %2, ... filled in with the
    // groups' texts.
    QVariantList match(const QString& input);
    void clear();

    // Fills the markers of text with the groups' texts: for N from 1 to the number of groups, when
    // "%N" occurs in text, the lowest-numbered marker left (as QString::arg reads markers: one or two
    // digits, so "%10" counts as 10) takes the text of group N. Text that a group inserts is not
    // scanned again.
    static QString substituteCaptures(const QString& text, const QRegExp& expression);

    // Patterns whose compilation or matching would take seconds, gigabytes or the whole stack, judged
    // by what Qt's engine makes of them: it copies the atom of a count once per count, so the copies
    // multiply along the nesting and add up over the pattern. Refused are patterns longer than
    // MaximumPatternLength, groups nested deeper than MaximumGroupDepth, more than
    // MaximumExpandedAtoms atoms or more than MaximumRepeatedAtoms optional or looping ones once the
    // counts are expanded, and a repetition ("*", "+" or a count above one) of a group that holds a
    // quantifier letting its match vary in length (or of an atom so quantified already), whose
    // matches try every way of sharing out the input. Gives why, or an empty string for a pattern
    // that may be compiled. The bounds hold for one pattern; a caller compiling many adds up their
    // costs, given in cost when the pattern is not refused.
    struct Cost {
        double atoms = 0; // once the counts are expanded
        double repeated = 0; // of those, the optional or looping ones
    };
    static QString refusalReason(const QString& pattern, Cost* cost = nullptr);
    static constexpr int MaximumPatternLength = 1000;
    static constexpr int MaximumGroupDepth = 100;
    static constexpr int MaximumExpandedAtoms = 1000;
    // Each one left open costs a pass over the rest of the input for every place an unanchored search
    // starts at: 100 of them took two seconds on a 256-character source.
    static constexpr int MaximumRepeatedAtoms = 20;

    static constexpr int MaximumCachedInputs = 4096;
    int cachedInputCount() const { return m_matcherCache.size(); }

private:
    QList<QPair<QRegExp, QVariant>> m_matcherList;
    QHash<QString, QVariantList> m_matcherCache;
    bool m_allowDuplicates;
};
