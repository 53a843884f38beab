#include "player/codecs.h"

namespace {
QList<CodecDriver> g_cachedCodecList;
}

void Codecs::preinitCodecs() { }

void Codecs::initCodecs() { }

void Codecs::Uninit() { }

void Codecs::updateCachedCodecList() { }

const QList<CodecDriver>& Codecs::getCachedCodecList() { return g_cachedCodecList; }

QList<CodecDriver> Codecs::determineRequiredCodecs(const PlaybackInfo& info)
{
    Q_UNUSED(info)
    return QList<CodecDriver>();
}

CodecsFetcher::CodecsFetcher(QObject* parent)
    : QObject(parent)
{
}

CodecsFetcher::~CodecsFetcher() = default;

void CodecsFetcher::installCodecs(const QList<CodecDriver>& codecs)
{
    Q_UNUSED(codecs)
    // Nothing is ever missing: loading goes on at once.
    emit done(this);
}
