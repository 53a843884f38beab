#include "input/cachedregexmatcher.h"

#include <QDebug>
#include <QStringList>

#include <vector>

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

namespace {
// What a piece of a pattern (an atom, a group, a whole pattern) costs once Qt's engine has copied the
// atom of every count once per count: its atoms, and how many of those are optional or loop. The
// engine's states are the atoms; the optional and looping ones link to one another, which is what
// compiling and every match pay for.
struct PatternCost {
    double atoms = 0;
    double repeated = 0;
    // Whether it holds a quantifier that lets the length of its match vary.
    bool varies = false;

    void add(const PatternCost& other)
    {
        atoms += other.atoms;
        repeated += other.repeated;
        varies = varies || other.varies;
    }
};

// A quantifier read at position i: how many copies of its atom it makes, how many of those copies
// are optional or loop, and whether it repeats its atom at all ("?" and "{0,1}" do not). Gives the
// position of its last character, or -1 when the text there is no quantifier.
int readQuantifier(const QString& pattern, int i, double& copies, double& optionalCopies, bool& repeats)
{
    const QChar c = pattern.at(i);
    if (c == QLatin1Char('?') || c == QLatin1Char('*') || c == QLatin1Char('+')) {
        copies = 1;
        optionalCopies = 1;
        repeats = c != QLatin1Char('?');
        return i;
    }
    if (c != QLatin1Char('{'))
        return -1;
    int j = i + 1;
    while (j < pattern.size() && (pattern.at(j).isDigit() || pattern.at(j) == QLatin1Char(',')))
        ++j;
    if (j >= pattern.size() || pattern.at(j) != QLatin1Char('}') || j == i + 1)
        return -1;
    const QStringList bounds = pattern.mid(i + 1, j - i - 1).split(QLatin1Char(','));
    if (bounds.size() > 2)
        return -1;
    // Counts beyond a few digits are refused by the bounds anyway.
    const double low = bounds.at(0).left(9).toDouble();
    const bool open = bounds.size() == 2 && bounds.at(1).isEmpty();
    const double high = bounds.size() == 1 ? low : open ? low : bounds.at(1).left(9).toDouble();
    // "{n,}" is n copies and one that loops.
    copies = open ? low + 1 : qMax(low, high);
    optionalCopies = open ? 1 : qMax(0.0, high - low);
    repeats = open || high > 1;
    return j;
}
}

QString CachedRegexMatcher::refusalReason(const QString& pattern, Cost* cost)
{
    if (pattern.size() > MaximumPatternLength)
        return QStringLiteral("longer than %1 characters").arg(MaximumPatternLength);

    // One frame per open group: what its content costs so far, and the last atom read in it (not yet
    // added, as a quantifier after it may still multiply it).
    struct Frame {
        PatternCost content;
        PatternCost atom;
        bool haveAtom = false;
        void flush()
        {
            if (haveAtom)
                content.add(atom);
            atom = PatternCost();
            haveAtom = false;
        }
        void startAtom(const PatternCost& cost)
        {
            flush();
            atom = cost;
            haveAtom = true;
        }
    };
    const PatternCost singleAtom { 1, 0, false };

    std::vector<Frame> frames(1);
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        Frame& frame = frames.back();
        double copies = 0, optionalCopies = 0;
        bool repeats = false;
        int end = -1;
        if (c == QLatin1Char('\\')) {
            ++i;
            frame.startAtom(singleAtom);
        } else if (c == QLatin1Char('[')) {
            // A class is one atom; "]" right after the opening (or its "^") belongs to it.
            int j = i + 1;
            if (j < pattern.size() && pattern.at(j) == QLatin1Char('^'))
                ++j;
            if (j < pattern.size() && pattern.at(j) == QLatin1Char(']'))
                ++j;
            while (j < pattern.size() && pattern.at(j) != QLatin1Char(']'))
                j += pattern.at(j) == QLatin1Char('\\') ? 2 : 1;
            i = j;
            frame.startAtom(singleAtom);
        } else if (c == QLatin1Char('(')) {
            frame.flush();
            frames.emplace_back();
            if (int(frames.size()) - 1 > MaximumGroupDepth)
                return QStringLiteral("nested deeper than %1 groups").arg(MaximumGroupDepth);
            // "(?:", "(?=" and "(?!" open groups too; their "?" quantifies nothing.
            if (i + 2 < pattern.size() && pattern.at(i + 1) == QLatin1Char('?'))
                i += 2;
        } else if (c == QLatin1Char(')') && frames.size() > 1) {
            frame.flush();
            const PatternCost group = frame.content;
            frames.pop_back();
            frames.back().startAtom(group);
        } else if (c == QLatin1Char('|')) {
            frame.flush();
        } else if ((end = readQuantifier(pattern, i, copies, optionalCopies, repeats)) >= 0) {
            i = end;
            if (!frame.haveAtom)
                continue;
            // Backtracking pays for every way the inner quantifiers can share out what the outer
            // one repeats: a repetition of an atom or group whose match can vary in length.
            if (repeats && frame.atom.varies)
                return QStringLiteral("a repetition of a group that holds a quantifier");
            frame.atom.repeated = frame.atom.repeated * copies + frame.atom.atoms * optionalCopies;
            frame.atom.atoms *= copies;
            frame.atom.varies = frame.atom.varies || optionalCopies > 0;
        } else {
            frame.startAtom(singleAtom);
        }
    }
    // A pattern with groups left open does not compile; what it holds still counts.
    while (frames.size() > 1) {
        frames.back().flush();
        const PatternCost group = frames.back().content;
        frames.pop_back();
        frames.back().startAtom(group);
    }
    frames.back().flush();

    const PatternCost& total = frames.back().content;
    if (total.atoms > MaximumExpandedAtoms)
        return QStringLiteral("larger than %1 atoms once its counts are expanded").arg(MaximumExpandedAtoms);
    if (total.repeated > MaximumRepeatedAtoms)
        return QStringLiteral("more than %1 optional or repeated atoms once its counts are expanded")
            .arg(MaximumRepeatedAtoms);
    if (cost)
        *cost = { total.atoms, total.repeated };
    return QString();
}
