/*
 * Maps an input string to the results of all the patterns that match it, and remembers the answer
 * per input. addMatcher compiles patterns into an ordered list; match walks that list on a cache
 * miss, lets substituteCaptures put captured text into string results, and stores what it found.
 * clear drops patterns and cached answers together, as the answers are derived from the patterns.
 * refusalReason stands apart from this state: it judges a pattern by its text alone, without
 * compiling it.
 */
#include "input/cachedregexmatcher.h"

#include <QDebug>
#include <QVector>

CachedRegexMatcher::CachedRegexMatcher(bool allowDuplicates, QObject* parent)
    : QObject(parent)
    , m_allowDuplicates(allowDuplicates)
{
}

CachedRegexMatcher::~CachedRegexMatcher() = default;

bool CachedRegexMatcher::addMatcher(const QString& pattern, const QVariant& result)
{
    const QRegExp expression(pattern, Qt::CaseSensitive, QRegExp::RegExp);
    // An invalid pattern is turned away before the list is touched, so a failed call changes
    // nothing.
    if (!expression.isValid()) {
        qWarning() << "Could not compile pattern:" << pattern;
        return false;
    }

    // Without duplicates the newest result for a pattern replaces the older one. As it is
    // appended, it also moves to the end of the order in which match reports results. Patterns are
    // the same only if their text is identical.
    if (!m_allowDuplicates) {
        for (auto it = m_matcherList.begin(); it != m_matcherList.end();) {
            // erase already returns the following entry, so the iterator is advanced only when
            // nothing was removed.
            if (it->first.pattern() == pattern)
                it = m_matcherList.erase(it);
            else
                ++it;
        }
    }

    m_matcherList.append(qMakePair(expression, result));
    return true;
}

// Returns the results of every matching entry in list order, not just the first. Patterns are not
// anchored by this code: indexIn accepts a match anywhere in the input.
QVariantList CachedRegexMatcher::match(const QString& input)
{
    const auto cached = m_matcherCache.constFind(input);
    if (cached != m_matcherCache.constEnd())
        return cached.value();

    QVariantList matches;
    for (auto& entry : m_matcherList) {
        // indexIn keeps the captures in the expression, so it needs the non-const entry.
        QRegExp& expression = entry.first;
        if (expression.indexIn(input) == -1)
            continue;

        // Only a string result of a pattern with groups is rewritten. Other results are passed on
        // unchanged, so a "%1" in the result of a pattern without groups stays as it is.
        if (expression.captureCount() > 0 && entry.second.userType() == QMetaType::QString)
            matches.append(substituteCaptures(entry.second.toString(), expression));
        else
            matches.append(entry.second);
    }

    if (matches.isEmpty()) {
        qDebug() << "No match for:" << input;
    } else {
        // A full cache is emptied as a whole, which bounds its size without tracking which inputs
        // are old. Inputs without a match are not stored, so they take no room and walk the list
        // each time.
        if (m_matcherCache.size() >= MaximumCachedInputs)
            m_matcherCache.clear();
        m_matcherCache.insert(input, matches);
    }

    return matches;
}

void CachedRegexMatcher::clear()
{
    m_matcherList.clear();
    m_matcherCache.clear();
}

// Works in two passes, first cutting the text into pieces and then filling markers group by group.
// With captures "a" and "b", "%2-%1" becomes "b-a". With the single capture "a", "%0 %1" becomes
// "a %1", because the lowest marker is filled first and no group is left for the other.
QString CachedRegexMatcher::substituteCaptures(const QString& text, const QRegExp& expression)
{
    // The text as QString::arg reads it: literal runs and markers ("%", an optional "L", one or two
    // digits). Group N fills the lowest-numbered marker left whenever "%N" occurs in the text, as
    // repeated calls of arg would; text a group inserts is not read again.
    struct Piece {
        QString text;
        int number = -1; // -1 for literal text and for markers already filled
        bool localized = false;
    };
    QList<Piece> pieces;
    for (int i = 0; i < text.size();) {
        int end = i + 1;
        const bool localized = text.at(i) == QLatin1Char('%') && end < text.size() && text.at(end) == QLatin1Char('L');
        if (localized)
            ++end;
        if (text.at(i) == QLatin1Char('%') && end < text.size() && text.at(end).isDigit()) {
            // At most two digits belong to a marker: "%123" is marker 12 followed by the literal
            // "3".
            int number = text.at(end++).digitValue();
            if (end < text.size() && text.at(end).isDigit())
                number = number * 10 + text.at(end++).digitValue();
            pieces.append({ text.mid(i, end - i), number, localized });
        } else {
            // Literal characters gather in one piece until a marker ends the run.
            if (pieces.isEmpty() || pieces.last().number >= 0)
                pieces.append({ QString(), -1, false });
            pieces.last().text += text.at(i);
            // Goes back to a single step, because end may already have passed an "L". In "%Lx"
            // just the "%" is consumed here, and the "L" is read as ordinary text next.
            end = i + 1;
        }
        i = end;
    }

    const int groups = expression.captureCount();
    for (int n = 1; n <= groups; ++n) {
        const QString marker = QLatin1Char('%') + QString::number(n);
        int lowest = -1;
        bool occurs = false;
        for (const Piece& piece : qAsConst(pieces)) {
            if (piece.number < 0)
                continue;
            // A prefix is enough, as "%1" also occurs within "%12": a single group therefore fills
            // "%12" if that is the lowest marker. "%L1" does not contain "%1", so it cannot
            // trigger a fill, but it is filled along with others of its number.
            occurs = occurs || (!piece.localized && piece.text.startsWith(marker));
            if (lowest < 0 || piece.number < lowest)
                lowest = piece.number;
        }
        if (!occurs)
            continue;
        const QString capture = expression.cap(n);
        for (Piece& piece : pieces) {
            if (piece.number == lowest) {
                piece.text = capture;
                piece.number = -1;
            }
        }
    }

    QString result;
    result.reserve(text.size());
    // Markers that no group filled still hold their original text and come out unchanged.
    for (const Piece& piece : qAsConst(pieces))
        result += piece.text;
    return result;
}

// Gives an empty string when there is no objection. It scans once, tracking whether the last atom
// contains a counted repetition. In "(a{2}){3}" the count marks the group, the closing bracket
// hands the mark to the group as an atom, and "{3}" is refused. "(a+){3}" passes, since "+" is not
// a count.
QString CachedRegexMatcher::refusalReason(const QString& pattern)
{
    if (pattern.size() > MaximumPatternLength)
        return QStringLiteral("longer than %1 characters").arg(MaximumPatternLength);

    // Per open group: whether a counted repetition occurs inside it. Qt's engines copy the atom of a
    // counted repetition once per count, so one inside another repetition multiplies the copies.
    QVector<bool> groupHoldsCount { false };
    bool atomHoldsCount = false;
    bool haveAtom = false;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\\')) {
            // Skips the escaped character, so that "\(" or "\{" is not taken for syntax.
            ++i;
            atomHoldsCount = false;
            haveAtom = true;
        } else if (c == QLatin1Char('[')) {
            // A class is one atom; "]" right after the opening (or its "^") belongs to it.
            int j = i + 1;
            if (j < pattern.size() && pattern.at(j) == QLatin1Char('^'))
                ++j;
            if (j < pattern.size() && pattern.at(j) == QLatin1Char(']'))
                ++j;
            while (j < pattern.size() && pattern.at(j) != QLatin1Char(']'))
                j += pattern.at(j) == QLatin1Char('\\') ? 2 : 1;
            // Leaves i on the closing "]", which the loop then steps over. For a class that is
            // never closed the scan ends here.
            i = j;
            atomHoldsCount = false;
            haveAtom = true;
        } else if (c == QLatin1Char('(')) {
            groupHoldsCount.append(false);
            // The entry for the whole pattern is not counted, and a depth of exactly
            // MaximumGroupDepth is still accepted.
            if (groupHoldsCount.size() - 1 > MaximumGroupDepth)
                return QStringLiteral("nested deeper than %1 groups").arg(MaximumGroupDepth);
            haveAtom = false;
        } else if (c == QLatin1Char(')')) {
            if (groupHoldsCount.size() > 1) {
                atomHoldsCount = groupHoldsCount.takeLast();
                // The mark is passed outwards too, so "((a{2})b){3}" is refused although the "b"
                // cleared the mark of the atom before it.
                groupHoldsCount.last() = groupHoldsCount.last() || atomHoldsCount;
            }
            haveAtom = true;
        } else if (c == QLatin1Char('|')) {
            // Nothing has been read yet in the new alternative, so a repetition sign here has no
            // atom to repeat, whatever atomHoldsCount still says.
            haveAtom = false;
        } else if (c == QLatin1Char('*') || c == QLatin1Char('+') || c == QLatin1Char('{')) {
            bool counted = false;
            if (c == QLatin1Char('{')) {
                int j = i + 1;
                while (j < pattern.size() && (pattern.at(j).isDigit() || pattern.at(j) == QLatin1Char(',')))
                    ++j;
                counted = j < pattern.size() && pattern.at(j) == QLatin1Char('}') && j > i + 1;
                if (!counted) {
                    // A brace that opens no count is an ordinary character.
                    atomHoldsCount = false;
                    haveAtom = true;
                    // Moves on from the brace alone, so the characters after it are scanned as
                    // ordinary pattern text.
                    continue;
                }
                i = j;
            }
            // Checked before the new count is recorded, otherwise a plain "a{2}" would refuse
            // itself. "a{2}+" is refused here, while in "a{2}b{3}" the "b" has cleared the mark.
            if (haveAtom && atomHoldsCount)
                return QStringLiteral("a counted repetition inside another repetition");
            if (counted) {
                atomHoldsCount = true;
                groupHoldsCount.last() = true;
            }
        } else if (c != QLatin1Char('?')) {
            atomHoldsCount = false;
            haveAtom = true;
        }
    }
    return QString();
}
