#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// Keeps which "audio" options the page lists in line with the chosen output kind ("devicetype"):
// no passthrough for a basic output, AC3 and DTS without a channel choice for S/PDIF, everything for
// HDMI. Only the hidden flags change; the values stay readable. A child of the settings store; GUI
// thread only.
class AudioSettingsController : public QObject {
    Q_OBJECT
public:
    // Listens to the "audio" section; without one it does nothing.
    explicit AudioSettingsController(QObject* parent = nullptr);
    ~AudioSettingsController() override;

    // Sets the hidden flag of "passthrough.<codec>" for each codec the section holds.
    void setHiddenPassthrough(const QStringList& codecs, bool hidden);

public slots:
    // Re-evaluates every rule from the current "devicetype"; the argument is not used.
    void valuesUpdated(const QVariantMap& values);

signals:
    // The "audio" description after an evaluation that changed it.
    void settingsUpdated(const QString& section, const QVariant& description);
};
