/*
 * Turns QVariant trees into mpv_node trees and back, and runs property reads, property writes and
 * commands through that conversion. A value going out is built by OwnedNode with new and released
 * by its destructor through freeNode; a value coming back is copied by VariantFromNode and then
 * released by libmpv. The two kinds of node must not swap release functions, because their memory
 * comes from different allocators. Failed reads and commands come back as an ErrorReturn variant,
 * while a failed write goes unreported.
 */
#include "player/mpvqt.h"

#include <QByteArray>
#include <QVariantList>
#include <QVariantMap>

#include <cstring>

namespace mpv {
namespace qt {

    namespace {
        // Serves as the shared pointer's deleter, so it has to free the holder as well as the
        // engine; a null raw skips only the engine part.
        void terminateHolder(HandleHolder* holder)
        {
            if (holder->raw)
                mpv_terminate_destroy(holder->raw);
            delete holder;
        }

        char* copyUtf8(const QString& text)
        {
            const QByteArray utf8 = text.toUtf8();
            // The extra byte takes the terminator that QByteArray keeps behind its data: "é" is 2
            // bytes in UTF-8 and needs 3 here, an empty text needs 1. freeNode releases the copy
            // with delete[].
            char* copy = new char[utf8.size() + 1];
            std::memcpy(copy, utf8.constData(), utf8.size() + 1);
            return copy;
        }

        void buildNode(mpv_node* dst, const QVariant& value);

        // The null keys pointer tells freeNode that the entries have no names. An empty list still
        // gets its own mpv_node_list with num 0, so it is released like a filled one.
        mpv_node_list* buildList(const QVariantList& list)
        {
            auto* nodes = new mpv_node_list;
            nodes->num = list.size();
            nodes->values = new mpv_node[list.size()];
            nodes->keys = nullptr;
            for (int i = 0; i < list.size(); ++i)
                buildNode(&nodes->values[i], list.at(i));
            return nodes;
        }

        mpv_node_list* buildMap(const QVariantMap& map)
        {
            auto* nodes = new mpv_node_list;
            nodes->num = map.size();
            nodes->values = new mpv_node[map.size()];
            nodes->keys = new char*[map.size()];
            int i = 0;
            // The iterator and i advance together, which keeps keys[i] and values[i] a pair.
            for (auto it = map.constBegin(); it != map.constEnd(); ++it, ++i) {
                nodes->keys[i] = copyUtf8(it.key());
                buildNode(&nodes->values[i], it.value());
            }
            return nodes;
        }

        void buildNode(mpv_node* dst, const QVariant& value)
        {
            switch (value.userType()) {
            case QMetaType::QString:
                dst->format = MPV_FORMAT_STRING;
                dst->u.string = copyUtf8(value.toString());
                return;
            case QMetaType::Bool:
                dst->format = MPV_FORMAT_FLAG;
                dst->u.flag = value.toBool() ? 1 : 0;
                return;
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::ULongLong:
                dst->format = MPV_FORMAT_INT64;
                dst->u.int64 = value.toLongLong();
                return;
            case QMetaType::Double:
                dst->format = MPV_FORMAT_DOUBLE;
                dst->u.double_ = value.toDouble();
                return;
            default:
                break;
            }
            // A QStringList lands here and becomes an array of strings, which lets callers hand
            // one to RunCommand.
            if (value.canConvert<QVariantList>()) {
                dst->format = MPV_FORMAT_NODE_ARRAY;
                dst->u.list = buildList(value.toList());
            } else if (value.canConvert<QVariantMap>()) {
                dst->format = MPV_FORMAT_NODE_MAP;
                dst->u.list = buildMap(value.toMap());
            } else {
                dst->format = MPV_FORMAT_NONE;
            }
        }

        // Undoes buildNode from the leaves up: names and child nodes go before the arrays that
        // hold them. Resetting the format at the end means a second call on the same node finds
        // nothing to free.
        void freeNode(mpv_node* node)
        {
            switch (node->format) {
            case MPV_FORMAT_STRING:
                delete[] node->u.string;
                break;
            case MPV_FORMAT_NODE_ARRAY:
            case MPV_FORMAT_NODE_MAP: {
                mpv_node_list* list = node->u.list;
                for (int i = 0; i < list->num; ++i) {
                    if (list->keys)
                        delete[] list->keys[i];
                    freeNode(&list->values[i]);
                }
                delete[] list->keys;
                delete[] list->values;
                delete list;
                break;
            }
            default:
                break;
            }
            node->format = MPV_FORMAT_NONE;
        }
    }

    // A null raw still gets a holder, so isEmpty() is false while raw() is null; code that needs
    // an engine has to test raw().
    Handle Handle::wrap(mpv_handle* raw)
    {
        Handle handle;
        handle.m_holder = QSharedPointer<HandleHolder>(new HandleHolder { raw }, terminateHolder);
        return handle;
    }

    int ErrorReturnTypeId() { return qMetaTypeId<ErrorReturn>(); }

    QVariant MakeErrorValue(int errorCode) { return QVariant::fromValue(ErrorReturn(errorCode)); }

    bool IsErrorValue(const QVariant& value) { return value.userType() == ErrorReturnTypeId(); }

    int ErrorCode(const QVariant& value) { return IsErrorValue(value) ? value.value<ErrorReturn>().errorCode : 0; }

    OwnedNode::OwnedNode(const QVariant& value) { buildNode(&m_node, value); }

    OwnedNode::~OwnedNode() { freeNode(&m_node); }

    // Copies text and containers recursively, so the result never points into the node and the
    // caller may free the node at once. An empty array gives an empty list, not an invalid
    // variant.
    QVariant VariantFromNode(const mpv_node* node)
    {
        switch (node->format) {
        case MPV_FORMAT_STRING:
            return node->u.string ? QString::fromUtf8(node->u.string) : QString();
        case MPV_FORMAT_FLAG:
            return QVariant(node->u.flag != 0);
        case MPV_FORMAT_INT64:
            return QVariant(qlonglong(node->u.int64));
        case MPV_FORMAT_DOUBLE:
            return QVariant(node->u.double_);
        case MPV_FORMAT_NODE_ARRAY: {
            QVariantList list;
            list.reserve(node->u.list->num);
            for (int i = 0; i < node->u.list->num; ++i)
                list.append(VariantFromNode(&node->u.list->values[i]));
            return list;
        }
        case MPV_FORMAT_NODE_MAP: {
            QVariantMap map;
            for (int i = 0; i < node->u.list->num; ++i)
                map.insert(QString::fromUtf8(node->u.list->keys[i]), VariantFromNode(&node->u.list->values[i]));
            return map;
        }
        default:
            return QVariant();
        }
    }

    void SetPropertyValue(mpv_handle* mpv, const QString& name, const QVariant& value)
    {
        OwnedNode node(value);
        mpv_set_property(mpv, name.toUtf8().constData(), MPV_FORMAT_NODE, node.node());
    }

    QVariant GetPropertyValue(mpv_handle* mpv, const QString& name)
    {
        mpv_node node;
        const int result = mpv_get_property(mpv, name.toUtf8().constData(), MPV_FORMAT_NODE, &node);
        // On failure the node was never filled in, so it must be neither converted nor freed.
        if (result < 0)
            return MakeErrorValue(result);
        QVariant value = VariantFromNode(&node);
        mpv_free_node_contents(&node);
        return value;
    }

    QVariant RunCommand(mpv_handle* mpv, const QVariant& arguments)
    {
        OwnedNode args(arguments);
        mpv_node result;
        const int error = mpv_command_node(mpv, args.node(), &result);
        if (error < 0)
            return MakeErrorValue(error);
        // A command without result data gives an invalid variant here, whereas a failure gives a
        // valid one of type ErrorReturn; IsErrorValue tells the two apart.
        QVariant value = VariantFromNode(&result);
        mpv_free_node_contents(&result);
        return value;
    }

}
}
