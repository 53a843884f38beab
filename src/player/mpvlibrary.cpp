#include "player/mpvlibrary.h"

#include <QDebug>

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/stream_cb.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {
std::once_flag g_loadOnce;
std::atomic<void*> g_library { nullptr };
// Plain storage: a load still running on its thread at exit must not write into a destroyed object.
char g_loadError[512];
std::once_flag g_reportOnce;

// libmpv's dependencies, each after the ones it needs, and libmpv last (written at build time).
const char* const g_loadOrder[] = {
#include "mpvloadorder.inc"
};

void loadOnce()
{
    std::call_once(g_loadOnce, []() {
        // One by one, so that the loader's lock, which every other dlopen() and every new thread of the
        // process waits for, is never held for long (one dlopen of libmpv holds it for about 100 ms). They
        // stay loaded: libmpv needs each of them. One that cannot be loaded alone (a library that does not
        // name all it needs) is mapped by the first later load that needs it; libmpv's own load reports what
        // is really missing. Lazy binding: their functions are resolved on first call.
        for (const char* name : g_loadOrder) {
            if (qstrcmp(name, ORVELLE_MPV_LIBRARY) != 0)
                dlopen(name, RTLD_LAZY | RTLD_LOCAL);
        }
        void* library = dlopen(ORVELLE_MPV_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
        if (!library)
            qstrncpy(g_loadError, dlerror(), sizeof(g_loadError));
        g_library.store(library);
    });
}
}

QString MpvLibrary::fileName() { return QStringLiteral(ORVELLE_MPV_LIBRARY); }

QStringList MpvLibrary::loadOrder()
{
    QStringList names;
    for (const char* name : g_loadOrder)
        names << QString::fromLatin1(name);
    return names;
}

void MpvLibrary::loadInBackground() { std::thread(loadOnce).detach(); }

bool MpvLibrary::load()
{
    loadOnce();
    if (!g_library.load()) {
        // Reported by the thread that needed the library, not by the one that happened to load it.
        std::call_once(g_reportOnce, []() { qCritical() << "Could not load" << fileName() << ":" << g_loadError; });
    }
    return g_library.load() != nullptr;
}

bool MpvLibrary::isLoaded() { return g_library.load() != nullptr; }

void* MpvLibrary::resolve(const char* name)
{
    if (!load())
        return nullptr;
    return dlsym(g_library.load(), name);
}

// Each function resolves its own entry point once; a library that failed to load yields the fallback. Weak, so
// that a test may wrap one of them (and reach the library's own through MpvLibrary::resolve).
#define MPV_FORWARD(ret, name, params, args, fallback)                                                                 \
    __attribute__((weak)) ret name params                                                                              \
    {                                                                                                                  \
        static const auto entry = reinterpret_cast<decltype(&name)>(MpvLibrary::resolve(#name));                       \
        if (!entry)                                                                                                    \
            return fallback;                                                                                           \
        return entry args;                                                                                             \
    }

extern "C" {
MPV_FORWARD(unsigned long, mpv_client_api_version, (void), (), 0)
MPV_FORWARD(const char*, mpv_error_string, (int error), (error), "unknown error")
MPV_FORWARD(void, mpv_free, (void* data), (data), )
MPV_FORWARD(const char*, mpv_client_name, (mpv_handle * ctx), (ctx), nullptr)
MPV_FORWARD(int64_t, mpv_client_id, (mpv_handle * ctx), (ctx), 0)
MPV_FORWARD(mpv_handle*, mpv_create, (void), (), nullptr)
MPV_FORWARD(int, mpv_initialize, (mpv_handle * ctx), (ctx), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(void, mpv_destroy, (mpv_handle * ctx), (ctx), )
MPV_FORWARD(void, mpv_terminate_destroy, (mpv_handle * ctx), (ctx), )
MPV_FORWARD(mpv_handle*, mpv_create_client, (mpv_handle * ctx, const char* name), (ctx, name), nullptr)
MPV_FORWARD(mpv_handle*, mpv_create_weak_client, (mpv_handle * ctx, const char* name), (ctx, name), nullptr)
MPV_FORWARD(
    int, mpv_load_config_file, (mpv_handle * ctx, const char* filename), (ctx, filename), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int64_t, mpv_get_time_us, (mpv_handle * ctx), (ctx), 0)
MPV_FORWARD(void, mpv_free_node_contents, (mpv_node * node), (node), )
MPV_FORWARD(int, mpv_set_option, (mpv_handle * ctx, const char* name, mpv_format format, void* data),
    (ctx, name, format, data), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_set_option_string, (mpv_handle * ctx, const char* name, const char* data), (ctx, name, data),
    MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_command, (mpv_handle * ctx, const char** args), (ctx, args), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_command_node, (mpv_handle * ctx, mpv_node* args, mpv_node* result), (ctx, args, result),
    MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_command_ret, (mpv_handle * ctx, const char** args, mpv_node* result), (ctx, args, result),
    MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_command_string, (mpv_handle * ctx, const char* args), (ctx, args), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_command_async, (mpv_handle * ctx, uint64_t reply_userdata, const char** args),
    (ctx, reply_userdata, args), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_command_node_async, (mpv_handle * ctx, uint64_t reply_userdata, mpv_node* args),
    (ctx, reply_userdata, args), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(void, mpv_abort_async_command, (mpv_handle * ctx, uint64_t reply_userdata), (ctx, reply_userdata), )
MPV_FORWARD(int, mpv_set_property, (mpv_handle * ctx, const char* name, mpv_format format, void* data),
    (ctx, name, format, data), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_set_property_string, (mpv_handle * ctx, const char* name, const char* data), (ctx, name, data),
    MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_set_property_async,
    (mpv_handle * ctx, uint64_t reply_userdata, const char* name, mpv_format format, void* data),
    (ctx, reply_userdata, name, format, data), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_get_property, (mpv_handle * ctx, const char* name, mpv_format format, void* data),
    (ctx, name, format, data), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(char*, mpv_get_property_string, (mpv_handle * ctx, const char* name), (ctx, name), nullptr)
MPV_FORWARD(char*, mpv_get_property_osd_string, (mpv_handle * ctx, const char* name), (ctx, name), nullptr)
MPV_FORWARD(int, mpv_get_property_async,
    (mpv_handle * ctx, uint64_t reply_userdata, const char* name, mpv_format format),
    (ctx, reply_userdata, name, format), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_observe_property, (mpv_handle * mpv, uint64_t reply_userdata, const char* name, mpv_format format),
    (mpv, reply_userdata, name, format), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_unobserve_property, (mpv_handle * mpv, uint64_t registered_reply_userdata),
    (mpv, registered_reply_userdata), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(const char*, mpv_event_name, (mpv_event_id event), (event), nullptr)
MPV_FORWARD(int, mpv_event_to_node, (mpv_node * dst, mpv_event* src), (dst, src), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_request_event, (mpv_handle * ctx, mpv_event_id event, int enable), (ctx, event, enable),
    MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(
    int, mpv_request_log_messages, (mpv_handle * ctx, const char* min_level), (ctx, min_level), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(mpv_event*, mpv_wait_event, (mpv_handle * ctx, double timeout), (ctx, timeout), nullptr)
MPV_FORWARD(void, mpv_wakeup, (mpv_handle * ctx), (ctx), )
MPV_FORWARD(void, mpv_set_wakeup_callback, (mpv_handle * ctx, void (*cb)(void* d), void* d), (ctx, cb, d), )
MPV_FORWARD(void, mpv_wait_async_requests, (mpv_handle * ctx), (ctx), )
MPV_FORWARD(int, mpv_hook_add, (mpv_handle * ctx, uint64_t reply_userdata, const char* name, int priority),
    (ctx, reply_userdata, name, priority), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_hook_continue, (mpv_handle * ctx, uint64_t id), (ctx, id), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_get_wakeup_pipe, (mpv_handle * ctx), (ctx), -1)

MPV_FORWARD(int, mpv_render_context_create, (mpv_render_context * *res, mpv_handle* mpv, mpv_render_param* params),
    (res, mpv, params), MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_render_context_set_parameter, (mpv_render_context * ctx, mpv_render_param param), (ctx, param),
    MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(int, mpv_render_context_get_info, (mpv_render_context * ctx, mpv_render_param param), (ctx, param),
    MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(void, mpv_render_context_set_update_callback,
    (mpv_render_context * ctx, mpv_render_update_fn callback, void* callback_ctx), (ctx, callback, callback_ctx), )
MPV_FORWARD(uint64_t, mpv_render_context_update, (mpv_render_context * ctx), (ctx), 0)
MPV_FORWARD(int, mpv_render_context_render, (mpv_render_context * ctx, mpv_render_param* params), (ctx, params),
    MPV_ERROR_UNINITIALIZED)
MPV_FORWARD(void, mpv_render_context_report_swap, (mpv_render_context * ctx), (ctx), )
MPV_FORWARD(void, mpv_render_context_free, (mpv_render_context * ctx), (ctx), )

MPV_FORWARD(int, mpv_stream_cb_add_ro,
    (mpv_handle * ctx, const char* protocol, void* user_data, mpv_stream_cb_open_ro_fn open_fn),
    (ctx, protocol, user_data, open_fn), MPV_ERROR_UNINITIALIZED)
}
