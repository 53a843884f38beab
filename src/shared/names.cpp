/*
 * Derives the identifier from the display name and the build-time domain; empty labels are
 * skipped, so a stray dot adds no blank part.
 */
#include "shared/names.h"

#include <QStringList>

#include <algorithm>

QString Names::MainName() { return QStringLiteral("Orvelle Media Player"); }

QString Names::ReverseDomainIdentifier()
{
    QStringList parts = QStringLiteral(ORVELLE_ORGANIZATION_DOMAIN).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    std::reverse(parts.begin(), parts.end());
    parts << MainName().remove(QLatin1Char(' '));
    return parts.join(QLatin1Char('.'));
}
