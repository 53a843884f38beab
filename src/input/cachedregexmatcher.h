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

    // Replaces every marker %N (1 <= N <= the number of groups) by the text of group N in one pass:
    // text that a group inserts is not scanned again, and other markers stay as they are.
    static QString substituteCaptures(const QString& text, const QRegExp& expression);

private:
    QList<QPair<QRegExp, QVariant>> m_matcherList;
    QHash<QString, QVariantList> m_matcherCache;
    bool m_allowDuplicates;
};
