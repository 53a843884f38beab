#pragma once

#include <QString>

namespace Names {
// The product display name: the application name, the data and log directories, the log file.
QString MainName();
// The application's reverse-domain identifier: the organisation domain's labels in reverse order,
// then the display name without blanks ("tv.orvelle.OrvelleMediaPlayer" for "orvelle.tv"). Names the
// program to operating-system services, such as the screensaver's inhibitions.
QString ReverseDomainIdentifier();
}
