#include "player/playercomponent.h"

#include <QTextStream>

// The debug overlay's text about the playing file. Not gathered yet: always the empty text, as while the
// engine is idle.

QString PlayerComponent::videoInformation() const { return QString(); }

void PlayerComponent::appendAudioFormat(QTextStream& info, const QString& property) const
{
    Q_UNUSED(info)
    Q_UNUSED(property)
}
