#pragma once

// Codec bookkeeping at start-up and shutdown. Nothing is prepared yet: both steps do nothing.
namespace Codecs
{
void preinitCodecs();
void Uninit();
}
