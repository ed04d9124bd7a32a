#include "sdk/gl/ContextManager.h"

#include "sdk/core/ScopeGuard.h"
#include "sdk/gl/GlContextQt.h"
#include "sdk/gl/GlFunctions.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QSurface>
#include <QThread>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Ombrelix::GL {

namespace {

struct State
{
    GlContextQt* shared = nullptr;
    std::unique_ptr<GlContextQt> owned;
    std::map<QOpenGLContextGroup*, std::vector<GLuint>> garbage;
    /// Guards `garbage`, which views drawn on another thread (a warm-up in the background) collect from too.
    std::mutex garbageMutex;
};

State& state()
{
    static State instance;
    return instance;
}

// The platform layer must still be there when the context goes, so the manager's own context is dropped while the
// application object is being destroyed, not at process exit.
void dropOwnedContext()
{
    state().owned.reset();
}

Utils::Expected<GlContextQt*> ensureSharedContext()
{
    State& s = state();
    if (s.shared)
        return s.shared;
    try
    {
        s.owned = std::make_unique<GlContextQt>(QOpenGLContext::globalShareContext());
    }
    catch (std::runtime_error const& e)
    {
        return Utils::makeUnexpected(std::string(e.what()));
    }
    qAddPostRoutine(dropOwnedContext);
    return s.shared;
}

void freeNow(std::vector<GLuint> const& textures)
{
    if (QOpenGLFunctions_4_1_Core* gl = functions(); gl && !textures.empty())
        gl->glDeleteTextures(GLsizei(textures.size()), textures.data());
}

Utils::Expected<void> checkGuiThread()
{
    if (!QCoreApplication::instance())
        return Utils::makeUnexpected("OpenGL needs an application object");
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return Utils::makeUnexpected("The shared OpenGL context is used on the GUI thread only");
    return {};
}

}    // namespace

Utils::Expected<void> ContextManager::makeCurrent()
{
    if (Utils::Expected<void> const onGuiThread = checkGuiThread(); !onGuiThread)
        return onGuiThread;
    Utils::Expected<GlContextQt*> const shared = ensureSharedContext();
    if (!shared)
        return Utils::makeUnexpected(shared.error());
    if (!(*shared)->makeCurrent())
        return Utils::makeUnexpected("The shared OpenGL context could not be made current");
    collectGarbage();
    return {};
}

Utils::Expected<void> ContextManager::runWithOpenGL(std::function<void()> const& work)
{
    if (Utils::Expected<void> const onGuiThread = checkGuiThread(); !onGuiThread)
        return onGuiThread;
    // Taken before a new shared context makes itself current.
    QOpenGLContext* const previous = QOpenGLContext::currentContext();
    QSurface* const previousSurface = previous ? previous->surface() : nullptr;
    Utils::Expected<GlContextQt*> const shared = ensureSharedContext();
    if (!shared)
        return Utils::makeUnexpected(shared.error());
    if (!(*shared)->makeCurrent())
        return Utils::makeUnexpected("The shared OpenGL context could not be made current");
    Utils::ScopeGuard restore([&] {
        if (previous)
            previous->makeCurrent(previousSurface);
        else
            (*shared)->context()->doneCurrent();
    });
    collectGarbage();
    try
    {
        work();
    }
    catch (std::exception const& e)
    {
        return Utils::makeUnexpected(std::string(e.what()));
    }
    return {};
}

QOpenGLContext* ContextManager::sharedContext()
{
    return state().shared ? state().shared->context() : nullptr;
}

void ContextManager::adopt(GlContextQt* context)
{
    if (!state().shared)
        state().shared = context;
}

void ContextManager::release(GlContextQt* context)
{
    if (state().shared == context)
        state().shared = nullptr;
}

void ContextManager::deleteTexture(QOpenGLContextGroup* group, unsigned texture)
{
    if (!group || texture == 0)
        return;
    QOpenGLContext* const current = QOpenGLContext::currentContext();
    if (current && current->shareGroup() == group)
    {
        freeNow({texture});
        return;
    }
    std::lock_guard const lock(state().garbageMutex);
    auto& waiting = state().garbage;
    if (waiting.find(group) == waiting.end())
        QObject::connect(group, &QObject::destroyed, [group] {
            std::lock_guard const erasing(state().garbageMutex);
            state().garbage.erase(group);
        });
    waiting[group].push_back(texture);
}

void ContextManager::collectGarbage()
{
    QOpenGLContext* const current = QOpenGLContext::currentContext();
    if (!current)
        return;
    std::vector<GLuint> textures;
    {
        std::lock_guard const lock(state().garbageMutex);
        auto& waiting = state().garbage;
        auto const found = waiting.find(current->shareGroup());
        if (found == waiting.end())
            return;
        textures.swap(found->second);
    }
    freeNow(textures);
}

}    // namespace Ombrelix::GL
