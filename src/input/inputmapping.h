#pragma once

#include "input/cachedregexmatcher.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// Loads the input maps and turns (source, keycode) into actions. A map is a JSON object with
// "name", "idmatcher" (searched in the source name) and "mapping" (key patterns that must match the
// whole keycode, each with its action: a string, a list, or an object with "short" and/or "long").
//
// The built-in maps come from ":/inputmaps" and are copied to "inputmaps/examples/" in the data
// directory at every load; the user's maps come from "inputmaps" in the data directory (hidden files
// left out), which is
// watched, together with every map file in it, so that any change there reloads all maps. Each load
// starts from nothing. Owned by the input component; GUI thread only.
class InputMapping : public QObject {
    Q_OBJECT
public:
    explicit InputMapping(QObject* parent = nullptr);
    ~InputMapping() override;

    // Always true; a file that fails is reported and skipped.
    bool loadMappings();
    // The actions of every map whose idmatcher occurs in the source, in the order the idmatchers were
    // added; per map, the entries of every key pattern that matches, in ascending order of the
    // patterns. Each element is a string, a list or a map as written in the file. The source
    // "direct" gives the keycode itself.
    QVariantList mapToAction(const QString& source, const QString& keycode);

    // Reads one map into (name, the whole top-level object); false (and a warning) when the file is
    // larger than MaximumFileSize, cannot be read or parsed or lacks "name", "idmatcher" or "mapping".
    // Uses no state of the loader.
    bool loadMappingFile(const QString& path, QPair<QString, QVariantMap>& result);
    static constexpr qint64 MaximumFileSize = 1024 * 1024;
    // The bounds of m_loadedCost. The built-in maps together have about 3,500 atoms, 59 of them
    // optional or repeated, so a user's copy of each of them still fits.
    static constexpr int MaximumLoadedAtoms = 100000;
    static constexpr int MaximumLoadedRepeatedAtoms = 400;

    // The directories and files the loader watches (the user map directory and its map files).
    QStringList watchedPaths() const;

signals:
    void mappingChanged();

private slots:
    void dirChange();

private:
    // Always true. Only regular, readable files directly in path whose names end in ".json".
    bool loadMappingDirectory(const QString& path, bool copyToExamples);
    void copyToExamplesDirectory(const QString& path);
    // True (and a warning naming the file and the pattern) for a pattern too costly to compile, or
    // one that would take the patterns loaded so far past what all maps together may cost; a
    // refused idmatcher skips its file, a refused key pattern only that key. Adds an accepted
    // pattern's cost to m_loadedCost.
    bool isRefused(const QString& file, const QString& pattern);
    QString userMappingDirectory() const;

    QFileSystemWatcher* m_watcher;
    QHash<QString, CachedRegexMatcher*> m_keyTables;
    CachedRegexMatcher m_sourceMatcher;
    // The user's map files seen by the last load; each is watched, because a directory watch does
    // not report a file rewritten in place.
    QStringList m_userMapFiles;
    // What the patterns of the current load cost together. Every source is matched against every
    // idmatcher, and every keycode against each key of the maps its source selects, so thousands of
    // patterns each within the bounds of one would still take seconds and gigabytes.
    CachedRegexMatcher::Cost m_loadedCost;
};
