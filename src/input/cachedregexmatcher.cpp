#include "input/cachedregexmatcher.h"

#include <QDebug>

CachedRegexMatcher::CachedRegexMatcher(bool allowDuplicates, QObject* parent)
    : QObject(parent)
    , m_allowDuplicates(allowDuplicates)
{
}

CachedRegexMatcher::~CachedRegexMatcher() = default;

bool CachedRegexMatcher::addMatcher(const QString& pattern, const QVariant& result)
{
    const QRegExp expression(pattern, Qt::CaseSensitive, QRegExp::RegExp);
    if (!expression.isValid()) {
        qWarning() << "Could not compile pattern:" << pattern;
        return false;
    }

    if (!m_allowDuplicates) {
        for (auto it = m_matcherList.begin(); it != m_matcherList.end();) {
            if (it->first.pattern() == pattern)
                it = m_matcherList.erase(it);
            else
                ++it;
        }
    }

    m_matcherList.append(qMakePair(expression, result));
    return true;
}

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

        if (expression.captureCount() > 0 && entry.second.userType() == QMetaType::QString)
            matches.append(substituteCaptures(entry.second.toString(), expression));
        else
            matches.append(entry.second);
    }

    if (matches.isEmpty())
        qDebug() << "No match for:" << input;
    else
        m_matcherCache.insert(input, matches);

    return matches;
}

void CachedRegexMatcher::clear()
{
    m_matcherList.clear();
    m_matcherCache.clear();
}

QString CachedRegexMatcher::substituteCaptures(const QString& text, const QRegExp& expression)
{
    const int groups = expression.captureCount();
    QString result;
    result.reserve(text.size());

    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('%') || i + 1 >= text.size() || !text.at(i + 1).isDigit()) {
            result.append(c);
            continue;
        }

        // Markers have one or two digits, as QString::arg reads them.
        int digits = 1;
        int number = text.at(i + 1).digitValue();
        if (i + 2 < text.size() && text.at(i + 2).isDigit()) {
            number = number * 10 + text.at(i + 2).digitValue();
            digits = 2;
        }

        if (number >= 1 && number <= groups) {
            result.append(expression.cap(number));
            i += digits;
        } else {
            result.append(c);
        }
    }
    return result;
}
