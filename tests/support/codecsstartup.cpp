/*
 * Runs the codec setup at once and leaves Codecs::Uninit to QCoreApplication's destructor.
 */
#include "codecsstartup.h"

#include "player/codecs.h"

#include <QCoreApplication>

void CodecsStartup::prepare()
{
    Codecs::preinitCodecs();
    qAddPostRoutine(&Codecs::Uninit);
}
