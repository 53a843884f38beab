#pragma once

#include <QStringList>

// The audio codecs that can be passed through to an S/PDIF output, in this order.
QStringList spdifPassthroughCodecs();
// Every audio codec that can be passed through (to an HDMI output), in this order.
QStringList allPassthroughCodecs();
