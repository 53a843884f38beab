#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <mpv/client.h>

// libmpv's client API with Qt values: the one road from the playback side to libmpv.
//
// Ownership:
//  - A Handle shares one libmpv instance. Copies may be made and dropped on any thread (the counts are
//    atomic); the last copy to go calls mpv_terminate_destroy(), so whichever thread drops it may block
//    until libmpv's other clients are gone.
//  - Nodes built from a QVariant (OwnedNode) are allocated and freed by this code; nodes that libmpv hands
//    back are freed with mpv_free_node_contents() right after they are converted.
//
// Nothing here logs or throws. The three operations need a non-null raw handle.
namespace mpv {
namespace qt {

    // The raw libmpv handle, possibly null (a failed mpv_create). Made only by Handle::wrap and destroyed
    // only by the deleter of the last Handle.
    struct HandleHolder {
        mpv_handle* raw = nullptr;
    };

    class Handle {
    public:
        // Empty: no holder, no count; raw() is null.
        Handle() = default;

        // Takes ownership of raw (also of a null raw, which then ends nothing).
        static Handle wrap(mpv_handle* raw);

        mpv_handle* raw() const { return m_holder ? m_holder->raw : nullptr; }
        bool isEmpty() const { return m_holder.isNull(); }

    private:
        QSharedPointer<HandleHolder> m_holder;
    };

    // A failed property read or command: a variant of this type carries libmpv's negative error code.
    // Qt knows no conversion from it, so toString(), toList(), toMap(), toInt(), toDouble() and toBool() of
    // such a variant give the empty value, while isValid() is true.
    struct ErrorReturn {
        ErrorReturn() = default;
        explicit ErrorReturn(int code)
            : errorCode(code)
        {
        }
        int errorCode = 0;
    };

    // The meta-type id of ErrorReturn, registered as "mpv::qt::ErrorReturn" on first use.
    int ErrorReturnTypeId();
    QVariant MakeErrorValue(int errorCode);
    // True for a variant made by MakeErrorValue.
    bool IsErrorValue(const QVariant& value);
    // The error code of such a variant; 0 for any other variant.
    int ErrorCode(const QVariant& value);

    // One mpv_node built from a QVariant, with everything allocated under it. Freed here, never with
    // mpv_free_node_contents(). Conversion, tested in this order: QString (UTF-8, an empty one gives "");
    // bool (FLAG); int, qlonglong, uint, qulonglong (INT64 of toLongLong(), so a qulonglong above 2^63
    // wraps); double; anything that converts to a QVariantList (NODE_ARRAY, in list order); anything that
    // converts to a QVariantMap (NODE_MAP, ascending keys); anything else, float included, MPV_FORMAT_NONE.
    class OwnedNode {
    public:
        explicit OwnedNode(const QVariant& value);
        ~OwnedNode();
        OwnedNode(const OwnedNode&) = delete;
        OwnedNode& operator=(const OwnedNode&) = delete;

        mpv_node* node() { return &m_node; }

    private:
        mpv_node m_node;
    };

    // libmpv node to Qt: STRING to QString (null pointer: null string), FLAG to bool, INT64 to qlonglong,
    // DOUBLE to double, NODE_ARRAY to QVariantList, NODE_MAP to QVariantMap (a repeated key keeps the later
    // value); any other format to an invalid QVariant.
    QVariant VariantFromNode(const mpv_node* node);

    // Writes a property as a node; libmpv's result is ignored.
    void SetPropertyValue(mpv_handle* mpv, const QString& name, const QVariant& value);
    // Reads a property as a node; a failure gives MakeErrorValue of libmpv's result.
    QVariant GetPropertyValue(mpv_handle* mpv, const QString& name);
    // Runs a command given as a list (first entry the command name); returns the command's result, or
    // MakeErrorValue of libmpv's result on failure.
    QVariant RunCommand(mpv_handle* mpv, const QVariant& arguments);

}
}

Q_DECLARE_METATYPE(mpv::qt::ErrorReturn)
