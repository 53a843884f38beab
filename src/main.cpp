#include "app/appcomponents.h"
#include "app/appstartup.h"
#include "core/application.h"
#include "core/componentmanager.h"
#include "core/fatalexception.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/signalmanager.h"
#include "core/startup.h"
#include "platform/movetoapplications.h"
#include "player/codecs.h"
#include "player/mpvlibrary.h"
#include "settings/settingscomponent.h"
#include "shared/names.h"
#include "shared/uniqueapplication.h"
#include "shared/version.h"
#include "system/restart.h"
#include "ui/sandrelwindow.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQmlPropertyMap>
#include <QtWebEngine>

int main(int argc, char* argv[])
{
    try {
        initOrvelleResources();

        QCommandLineParser parser;
        Startup::addCommandLineOptions(parser);

        char** newArgv = Startup::appendCommandLineArguments(argc, argv, g_qtFlags);
        int newArgc = argc + g_qtFlags.size();

        qputenv("LC_ALL", "C");
        qputenv("LC_NUMERIC", "C");
        Startup::disableWebEngineSandboxForRoot();

        QCoreApplication::setApplicationName(Names::MainName());
        QCoreApplication::setApplicationVersion(Version::GetVersionString());
        QCoreApplication::setOrganizationDomain(QStringLiteral(ORVELLE_ORGANIZATION_DOMAIN));

        Startup::detectOpenGLEarly();
        // The web view and the video item draw with GL contexts that must share.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

        QStringList arguments;
        // Decoded as the application object decodes them, so that a restart hands on what it was given.
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        {
            QCoreApplication parseApp(newArgc, newArgv);
            parser.process(arguments);
        }

        if (parser.isSet("licenses")) {
            Startup::ShowLicenseInfo();
            return 0;
        }

        Startup::applyScaleFactor(parser.value("scale-factor"));
        Startup::applyPlatform(parser.value("platform"));

        // Plain pointers: a FatalException must reach its handler with the application still alive, so that
        // the fatal line is logged before anything is torn down.
        auto* app = new Application(newArgc, newArgv);
        app->setApplicationName(Names::MainName());

        MoveToApplications::Run();

        auto* uniqueApp = new UniqueApplication(nullptr, QStringLiteral("tdxUniqueApplication"));
        if (!uniqueApp->ensureUnique()) {
            delete uniqueApp;
            delete app;
            return 0;
        }

        // The playback engine's library takes long to load: start that beside the first components
        // rather than inside the player's. A second start ends above and never loads it.
        MpvLibrary::loadInBackground();

        auto* signalManager = new SignalManager(app);
        AppStartup::connectSettingsReload(*signalManager);

        Log::Init();
        if (parser.isSet("terminal"))
            Log::EnableTerminalOutput();

        Startup::detectOpenGLLate();
        Codecs::preinitCodecs();

        ComponentManager::Get().initialize(AppComponents::registrationOrder());
        SettingsComponent::Get().setCommandLineValues(parser.optionNames());

        QtWebEngine::initialize();

        QQmlApplicationEngine* engine = Globals::Engine();
        SandrelWindow::RegisterClass();
        Globals::SetContextProperty("components", &ComponentManager::Get().qmlPropertyMap());

        QObject::connect(
            engine, &QQmlApplicationEngine::objectCreated, engine,
            [uniqueApp](QObject* root, const QUrl&) { AppStartup::handleRootObject(root, uniqueApp); },
            Qt::DirectConnection);
        engine->load(QUrl(QStringLiteral("qrc:/ui/webview.qml")));

        AppStartup::applyConfiguredLogLevel();

        const int result = app->exec();

        delete uniqueApp;
        Globals::EngineDestroy();
        Codecs::Uninit();
        Log::Uninit();
        delete signalManager;
        delete app;
        Restart::startPending(arguments);
        return result;
    } catch (FatalException& e) {
        reportFatalException(e.message());
    }
}
