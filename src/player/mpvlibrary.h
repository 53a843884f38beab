#pragma once

#include <QString>
#include <QStringList>

// libmpv is not linked: its dependency tree (some 170 libraries) would otherwise be mapped and relocated
// before main() and make every later dlopen() of the process (the platform plugin, the GL driver, the QML
// plugins) search it too. mpvlibrary.cpp defines the functions of <mpv/client.h>, <mpv/render.h> and
// <mpv/stream_cb.h> itself: the first call of any of them loads the library, locally (its symbols stay out
// of the global scope), and every call goes on to the library's own function.
//
// Thread-safe: the load happens once, on whichever thread needs it first (or the one loadInBackground()
// starts); any other caller waits for it. When the library cannot be loaded, mpv_create() returns null
// (which the player turns into its fatal error) and the other functions return an error value.
namespace MpvLibrary {
// The file name that is loaded ("libmpv.so.2" by default, set at build time).
QString fileName();
// The libraries in the order they are loaded: each after the ones it needs, so that every load maps one
// library; fileName() last. Read from the build machine; fileName() alone when that could not be done.
QStringList loadOrder();
// Starts loading the library on a thread of its own and returns at once; the first libmpv call waits for
// that load instead of starting another.
void loadInBackground();
// Loads the library unless that was done or tried (waiting for a load in progress); true when it is
// loaded. A failure is logged once, by the first caller that finds it.
bool load();
// True once the library is loaded (never loads it).
bool isLoaded();
// The library's own entry point of that name (loading the library first), or null.
void* resolve(const char* name);
}
