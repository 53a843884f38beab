/*
 * Joins the core to the settings store, the component registry and the main window. Reload signals
 * go to the store, the stored level goes to the log, and the window's web channel receives the
 * registry's components. handleRootObject() publishes only what is registered by then, so the
 * registry must be initialised before it runs.
 */
#include "app/appstartup.h"

#include "core/componentmanager.h"
#include "core/fatalexception.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/signalmanager.h"
#include "settings/settingscomponent.h"
#include "shared/uniqueapplication.h"
#include "ui/sandrelwindow.h"

#include <QCoreApplication>
#include <QWebChannel>

void AppStartup::connectSettingsReload(SignalManager& signalManager)
{
    // The store is not the receiver: naming it here would create it before logging starts, ahead of the
    // registry, which creates it first among the components.
    QObject::connect(
        &signalManager, &SignalManager::reloadRequested, &signalManager, [] { SettingsComponent::Get().load(); });
}

void AppStartup::applyConfiguredLogLevel()
{
    Log::ApplyLogLevel(SettingsComponent::Get().value("main", "logLevel").toString());
}

SandrelWindow* AppStartup::MainWindow() { return qobject_cast<SandrelWindow*>(Globals::RootObject()); }

void AppStartup::handleRootObject(QObject* root, UniqueApplication* uniqueApp)
{
    if (!root)
        throw FatalException(QCoreApplication::translate("main", "Failed to parse application engine script."));

    SandrelWindow* window = MainWindow();
    // A root object of another type is not an error: start-up goes on, without web channel or
    // focus handling.
    if (!window)
        return;

    // A missing or differently typed property ends up as a null channel, which setWebChannel()
    // ignores.
    QObject* channelObject = window->property("webChannel").value<QObject*>();
    ComponentManager::Get().setWebChannel(qobject_cast<QWebChannel*>(channelObject));

    if (uniqueApp)
        QObject::connect(uniqueApp, &UniqueApplication::otherApplicationStarted, window, &SandrelWindow::otherAppFocus);
}
