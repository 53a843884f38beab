#include "player/codecs.h"

void Codecs::preinitCodecs()
{
}

void Codecs::Uninit()
{
}
