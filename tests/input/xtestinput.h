#pragma once

// Real key and button events on the test's X display (Xvfb), made with the XTEST extension. The X
// libraries are loaded at run time, so the tests need neither their headers nor a link to them; the
// X headers' macros (KeyPress, FocusOut, ...) would clash with Qt's names anyway.
//
// Events go to the window that has the input focus: activate the test window first.

#include <QByteArray>
#include <QList>

#include <dlfcn.h>

class XTestInput {
public:
    XTestInput()
    {
        m_x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        m_xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!m_x11 || !m_xtst)
            return;
        resolve(m_x11, "XOpenDisplay", m_openDisplay);
        resolve(m_x11, "XCloseDisplay", m_closeDisplay);
        resolve(m_x11, "XStringToKeysym", m_stringToKeysym);
        resolve(m_x11, "XKeysymToKeycode", m_keysymToKeycode);
        resolve(m_x11, "XDisplayKeycodes", m_displayKeycodes);
        resolve(m_x11, "XGetKeyboardMapping", m_getKeyboardMapping);
        resolve(m_x11, "XChangeKeyboardMapping", m_changeKeyboardMapping);
        resolve(m_x11, "XFree", m_free);
        resolve(m_x11, "XConvertCase", m_convertCase);
        resolve(m_x11, "XSync", m_sync);
        resolve(m_xtst, "XTestFakeKeyEvent", m_fakeKey);
        resolve(m_xtst, "XTestFakeButtonEvent", m_fakeButton);
        resolve(m_xtst, "XTestFakeMotionEvent", m_fakeMotion);
        if (m_openDisplay && m_closeDisplay && m_stringToKeysym && m_keysymToKeycode && m_displayKeycodes
            && m_getKeyboardMapping && m_changeKeyboardMapping && m_free && m_convertCase && m_sync && m_fakeKey
            && m_fakeButton && m_fakeMotion)
            m_display = m_openDisplay(nullptr);
    }

    ~XTestInput()
    {
        if (m_display)
            m_closeDisplay(m_display);
        if (m_xtst)
            dlclose(m_xtst);
        if (m_x11)
            dlclose(m_x11);
    }

    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    bool isValid() const { return m_display; }

    // The keycode of a keysym ("a", "Return", "XF86AudioPlay", ...); a keysym the keymap lacks is bound
    // to a keycode that has no symbols. 0 when neither works. Clients read the keymap when they connect:
    // bind keysyms before the application under test connects to the display (initMain, or before
    // the program starts).
    unsigned keycode(const char* keysymName)
    {
        const unsigned long keysym = m_stringToKeysym(keysymName);
        if (!keysym)
            return 0;
        if (const unsigned char code = m_keysymToKeycode(m_display, keysym))
            return code;
        return bindSpareKeycode(keysym);
    }

    bool key(const char* keysymName, bool down)
    {
        const unsigned code = keycode(keysymName);
        if (!code)
            return false;
        m_fakeKey(m_display, code, down, 0);
        m_sync(m_display, 0);
        return true;
    }

    // Presses the modifiers, then the key; releases them in reverse.
    bool click(const char* keysymName, const QList<const char*>& modifiers = {})
    {
        for (const char* modifier : modifiers)
            if (!key(modifier, true))
                return false;
        const bool ok = key(keysymName, true) && key(keysymName, false);
        for (int i = modifiers.size() - 1; i >= 0; --i)
            key(modifiers.at(i), false);
        return ok;
    }

    void button(unsigned number, bool down)
    {
        m_fakeButton(m_display, number, down, 0);
        m_sync(m_display, 0);
    }

    void moveTo(int x, int y)
    {
        m_fakeMotion(m_display, -1, x, y, 0);
        m_sync(m_display, 0);
    }

private:
    template <typename F> static void resolve(void* library, const char* name, F& function)
    {
        function = reinterpret_cast<F>(dlsym(library, name));
    }

    unsigned bindSpareKeycode(unsigned long keysym)
    {
        int minCode = 0, maxCode = 0;
        m_displayKeycodes(m_display, &minCode, &maxCode);
        int perCode = 0;
        unsigned long* map
            = m_getKeyboardMapping(m_display, static_cast<unsigned char>(minCode), maxCode - minCode + 1, &perCode);
        if (!map)
            return 0;
        unsigned spare = 0;
        for (int code = maxCode; code >= minCode && !spare; --code) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                empty = empty && map[(code - minCode) * perCode + i] == 0;
            if (empty)
                spare = unsigned(code);
        }
        m_free(map);
        if (!spare)
            return 0;
        // The lower and upper case of the keysym on the two shift levels, as a real key has them.
        unsigned long symbols[2] = { keysym, keysym };
        m_convertCase(keysym, &symbols[0], &symbols[1]);
        m_changeKeyboardMapping(m_display, int(spare), 2, symbols, 1);
        m_sync(m_display, 0);
        return spare;
    }

    struct Display;
    void* m_x11 = nullptr;
    void* m_xtst = nullptr;
    Display* m_display = nullptr;

    Display* (*m_openDisplay)(const char*) = nullptr;
    int (*m_closeDisplay)(Display*) = nullptr;
    unsigned long (*m_stringToKeysym)(const char*) = nullptr;
    unsigned char (*m_keysymToKeycode)(Display*, unsigned long) = nullptr;
    int (*m_displayKeycodes)(Display*, int*, int*) = nullptr;
    unsigned long* (*m_getKeyboardMapping)(Display*, unsigned char, int, int*) = nullptr;
    int (*m_changeKeyboardMapping)(Display*, int, int, unsigned long*, int) = nullptr;
    int (*m_free)(void*) = nullptr;
    void (*m_convertCase)(unsigned long, unsigned long*, unsigned long*) = nullptr;
    int (*m_sync)(Display*, int) = nullptr;
    int (*m_fakeKey)(Display*, unsigned, int, unsigned long) = nullptr;
    int (*m_fakeButton)(Display*, unsigned, int, unsigned long) = nullptr;
    int (*m_fakeMotion)(Display*, int, int, int, unsigned long) = nullptr;
};
