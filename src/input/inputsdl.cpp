#include "input/inputsdl.h"

#include "input/inputsdlworker.h"

#include <QMetaObject>
#include <QThread>

InputSDL::InputSDL(QObject* parent)
    : InputBase(parent)
    , m_sdlWorker(new InputSDLWorker)
    , m_sdlThread(new QThread(this))
{
    m_sdlWorker->moveToThread(m_sdlThread);
    connect(this, &InputSDL::run, m_sdlWorker, &InputSDLWorker::run);
    connect(m_sdlWorker, &InputSDLWorker::receivedInput, this, &InputSDL::receivedInput);
    m_sdlThread->start(QThread::InheritPriority);
}

InputSDL::~InputSDL()
{
    m_sdlWorker->requestStop();
    // Runs after the polling loop (queued behind it, or once it has returned), so SDL is shut down on
    // the worker thread whether or not the loop ever started.
    QMetaObject::invokeMethod(m_sdlWorker, &InputSDLWorker::close, Qt::BlockingQueuedConnection);
    m_sdlThread->quit();
    m_sdlThread->wait();
    delete m_sdlWorker;
}

bool InputSDL::initInput()
{
    bool initialized = false;
    QMetaObject::invokeMethod(m_sdlWorker, &InputSDLWorker::initialize, Qt::BlockingQueuedConnection, &initialized);
    if (!initialized)
        return false;
    emit run();
    return true;
}
