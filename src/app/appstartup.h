#pragma once

class QObject;
class SandrelWindow;
class SignalManager;
class UniqueApplication;

// The start-up steps that join the core to the subsystems above it: main() runs them in its fixed
// order. GUI thread only.
namespace AppStartup {
// Each reload request of the signal manager reloads both settings files. The settings store is
// reached only when a request comes.
void connectSettingsReload(SignalManager& signalManager);
// Hands the setting "logLevel" of section "main" to the log; an empty value changes nothing.
void applyConfiguredLogLevel();
// The QML engine's first root object as the main window; null when there is none or it is another type.
SandrelWindow* MainWindow();
// Runs once for the root object of the main document: publishes the registry's components on the
// window's web channel and lets a second start bring the window forward. Throws FatalException for a
// null root object.
void handleRootObject(QObject* root, UniqueApplication* uniqueApp);
}
