/*
 * A small VST3 host on bare Xlib. It opens the bundle's library with dlopen, creates the first
 * audio-effect component and its edit controller, connects the two, and embeds the controller's
 * editor view in a top-level X window of its own. Impl serves the view both as its IPlugFrame,
 * which handles size requests, and as its Linux IRunLoop: it holds the descriptors and timers the
 * plug-in registers and runs them from runOnce, which runUntil and settle drive on the caller's
 * thread. The expected order is openDisplay, loadPlugin, openView, then resizes or scale changes,
 * then closeView and releasePlugin; the destructor also calls those last two. One process-wide
 * handler records X errors, except those on the host's own display while a Probe is alive.
 */
#include "PlainX11Host.h"

#include <X11/Xlib.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <utility>

#include <dlfcn.h>
#include <poll.h>

namespace vorla::host
{

using namespace Steinberg;

namespace
{
//==============================================================================
// The process's one X error handler, as a GTK host has one. Errors of the host's own display
// while it looks at windows that may go at any moment (probing) are its own business.
std::vector<RecordedXError> recordedErrors;
::Display* hostDisplay = nullptr;
// Set only for the lifetime of a Probe; while it is true, errors on hostDisplay are dropped rather
// than recorded.
bool probing = false;

// Installed by openDisplay. Handling errors here keeps Xlib's default handler, which ends the
// process, from running, so every error becomes a recorded entry the test can report.
int recordXError (::Display* d, XErrorEvent* e)
{
    // Errors on any other display connection in the process are always recorded, even while
    // probing.
    if (probing && d == hostDisplay)
        return 0;

    RecordedXError r;
    r.errorCode   = e->error_code;
    r.requestCode = e->request_code;
    r.minorCode   = e->minor_code;
    r.serial      = e->serial;
    r.resource    = e->resourceid;

    // The buffer is zeroed and one byte less than its size is offered, so the text stays
    // terminated even when XGetErrorText truncates it.
    char text[128] = {};
    XGetErrorText (d, e->error_code, text, sizeof (text) - 1);
    r.text = text;

    std::cerr << "X error: " << r.describe() << std::endl;
    recordedErrors.push_back (r);
    return 0;
}

// Scope guard for queries on windows that may vanish. The XSync in the destructor matters because
// Xlib reports errors asynchronously: the sync makes errors caused inside the scope arrive while
// probing is still true, where otherwise they would be recorded later as failures.
struct Probe
{
    explicit Probe (::Display* d) : display (d)  { probing = true; }
    ~Probe()                                      { XSync (display, False); probing = false; }
    ::Display* display;
};

// A TUID is a 16-byte array, so interface ids are compared byte by byte.
bool sameIid (const TUID a, const TUID b)
{
    return std::memcmp (a, b, sizeof (TUID)) == 0;
}

// Uses the steady clock, so deadlines and timer due times are unaffected by changes to the wall
// clock.
std::uint64_t nowMs()
{
    using namespace std::chrono;
    return (std::uint64_t) duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

//==============================================================================
// The host's objects live as long as the host; their reference counts are not theirs to end.
class HostApplication final : public Vst::IHostApplication
{
public:
    // Copies the ASCII name one character per TChar and stops after 127, leaving room for the
    // terminator in the 128-element String128.
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char* text = "Vorla plain X11 host";
        std::size_t i = 0;

        for (; text[i] != 0 && i < 127; ++i)
            name[i] = (Vst::TChar) text[i];

        name[i] = 0;
        return kResultOk;
    }

    // The host creates no objects for the plug-in; any request gets kNotImplemented and a null
    // pointer.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown_iid) || sameIid (iid, Vst::IHostApplication_iid))
        {
            *obj = static_cast<Vst::IHostApplication*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // The count is always 1 and release never frees: this object is a member of Impl and ends with
    // it.
    uint32 PLUGIN_API addRef() override   { return 1; }
    uint32 PLUGIN_API release() override  { return 1; }
};

} // namespace

std::string RecordedXError::describe() const
{
    return text + " (error_code " + std::to_string (errorCode) + " request_code " + std::to_string (requestCode)
         + " minor_code " + std::to_string (minorCode) + " resource 0x" + [this]
           {
               char hex[32];
               std::snprintf (hex, sizeof (hex), "%lx", resource);
               return std::string (hex);
           }() + ")";
}

//==============================================================================
struct PlainX11Host::Impl final : public IPlugFrame,
                                  public Linux::IRunLoop
{
    // owner gives Impl access to the host's display and parent window.
    explicit Impl (PlainX11Host& o) : owner (o) {}

    //==============================================================================
    // IPlugFrame: the view asks for a new size; the host sizes its window and answers with onSize.
    tresult PLUGIN_API resizeView (IPlugView* v, ViewRect* newSize) override
    {
        // Both pointers are needed: the window is sized from newSize, then the view is told its
        // size through onSize.
        if (v == nullptr || newSize == nullptr)
            return kInvalidArgument;

        // Each side is clamped to at least 1, because X rejects zero-sized windows; the view still
        // receives the unclamped rectangle.
        XResizeWindow (owner.dpy, owner.parent, (unsigned) std::max (1, newSize->getWidth()),
                       (unsigned) std::max (1, newSize->getHeight()));
        v->onSize (newSize);
        return kResultTrue;
    }

    //==============================================================================
    // IRunLoop: the plug-in's descriptors and timers run on the host's thread.
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        // The handler is addRef'd so it stays alive while listed; unregisterEventHandler releases
        // it.
        if (handler == nullptr)
            return kInvalidArgument;

        handler->addRef();
        fds.push_back ({ handler, fd });
        return kResultTrue;
    }

    // Removes every entry for this handler, whatever its descriptor; kInvalidArgument means none
    // was registered.
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        const auto before = fds.size();

        for (auto it = fds.begin(); it != fds.end();)
        {
            if (it->handler == handler)
            {
                it->handler->release();
                it = fds.erase (it);
            }
            else
            {
                ++it;
            }
        }

        return before != fds.size() ? kResultTrue : kInvalidArgument;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        // An interval of 0 is refused; a timer first fires one interval after it is registered.
        if (handler == nullptr || milliseconds == 0)
            return kInvalidArgument;

        handler->addRef();
        timers.push_back ({ handler, milliseconds, nowMs() + milliseconds });
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        const auto before = timers.size();

        for (auto it = timers.begin(); it != timers.end();)
        {
            if (it->handler == handler)
            {
                it->handler->release();
                it = timers.erase (it);
            }
            else
            {
                ++it;
            }
        }

        return before != timers.size() ? kResultTrue : kInvalidArgument;
    }

    //==============================================================================
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown_iid) || sameIid (iid, IPlugFrame_iid))
        {
            *obj = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }

        if (sameIid (iid, Linux::IRunLoop_iid))
        {
            *obj = static_cast<Linux::IRunLoop*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override   { return 1; }
    uint32 PLUGIN_API release() override  { return 1; }

    //==============================================================================
    // One round: waits up to timeoutMs for a descriptor (less if a timer is due sooner), then
    // runs the ready descriptors' handlers and the due timers. True if a descriptor was ready.
    bool runOnce (int timeoutMs)
    {
        // The poll wait is capped by the earliest due timer. For example, with timeoutMs 100 and a
        // timer due in 30 ms the wait is 30 ms; an overdue timer makes it 0.
        auto now = nowMs();
        auto wait = (std::uint64_t) std::max (0, timeoutMs);

        for (const auto& t : timers)
            wait = std::min (wait, t.due > now ? t.due - now : 0);

        std::vector<pollfd> pfds;
        // A copy is polled because handlers may change fds during dispatch; pfds[i] always
        // corresponds to polled[i].
        std::vector<Fd> polled = fds;

        for (const auto& f : polled)
            pfds.push_back ({ f.fd, POLLIN, 0 });

        // A timeout gives 0 and an error such as EINTR gives -1; in both cases no descriptor
        // handler runs, but due timers are still checked below.
        const auto ready = poll (pfds.data(), (nfds_t) pfds.size(), (int) wait);
        bool active = false;

        if (ready > 0)
        {
            for (std::size_t i = 0; i < pfds.size(); ++i)
            {
                // POLLHUP and POLLERR are reported even though they are not requested, and they
                // also dispatch, so a handler learns that its descriptor has closed.
                if ((pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;

                // A handler may unregister itself or another one on the way.
                if (std::find (fds.begin(), fds.end(), polled[i]) == fds.end())
                    continue;

                // Counts as activity for settle, which waits for rounds without any.
                active = true;
                polled[i].handler->onFDIsSet (polled[i].fd);
            }
        }

        now = nowMs();
        // Timers are iterated from a copy for the same reason; each due one is looked up again in
        // the live list, so a timer unregistered by an earlier handler in this round does not
        // fire.
        const auto dueTimers = timers;

        for (const auto& t : dueTimers)
        {
            if (t.due > now)
                continue;

            auto it = std::find_if (timers.begin(), timers.end(), [&] (const Timer& x) { return x.handler == t.handler; });

            if (it == timers.end())
                continue;

            // Rescheduled from now rather than from the old due time, so a late timer fires once
            // per round instead of firing in a burst to catch up.
            it->due = now + it->interval;
            t.handler->onTimer();
        }

        return active;
    }

    struct Fd
    {
        Linux::IEventHandler* handler;
        int fd;
        // Matches on both fields, so an entry counts as still registered only if the same handler
        // is registered for the same descriptor.
        bool operator== (const Fd& o) const  { return handler == o.handler && fd == o.fd; }
    };

    struct Timer
    {
        Linux::ITimerHandler* handler;
        // Both the interval and the due time are in milliseconds of nowMs().
        std::uint64_t interval;
        std::uint64_t due;
    };

    PlainX11Host& owner;
    std::vector<Fd> fds;
    std::vector<Timer> timers;

    // Passed to initialize() of both the component and the controller; it lives as long as Impl.
    HostApplication hostApplication;
    // dlopen handle; it is never closed, per the destructor's comment.
    void* module = nullptr;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentConnection = nullptr;
    Vst::IConnectionPoint* controllerConnection = nullptr;
    IPlugView* view = nullptr;
};

//==============================================================================
PlainX11Host::PlainX11Host() : impl (new Impl (*this)) {}

// The view is released before the controller it came from is terminated.
PlainX11Host::~PlainX11Host()
{
    closeView();
    releasePlugin();

    // The module stays loaded, as hosts keep theirs: its helper threads may still be ending.
    if (parent != 0)
        XDestroyWindow (dpy, parent);

    if (dpy != nullptr)
        XSync (dpy, False);

    delete impl;
}

bool PlainX11Host::openDisplay (std::string& error)
{
    // A null name makes Xlib use $DISPLAY.
    dpy = XOpenDisplay (nullptr);

    if (dpy == nullptr)
    {
        error = "cannot open the X display (DISPLAY not set?)";
        return false;
    }

    // The handler applies to the whole process, so it also receives errors from any other display
    // connection the plug-in opens.
    hostDisplay = dpy;
    XSetErrorHandler (recordXError);
    return true;
}

bool PlainX11Host::loadPlugin (const std::string& bundlePath, std::string& error)
{
    // Follows the VST3 bundle layout, looking only for the x86_64 Linux binary.
    const auto library = bundlePath + "/Contents/x86_64-linux/Vorla.so";
    impl->module = dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (impl->module == nullptr)
    {
        error = "dlopen " + library + ": " + dlerror();
        return false;
    }

    using ModuleEntry = bool (*) (void*);
    using GetFactory = IPluginFactory* (PLUGIN_API*) ();

    // On Linux, a VST3 module's ModuleEntry must succeed before its factory is used.
    if (auto entry = reinterpret_cast<ModuleEntry> (dlsym (impl->module, "ModuleEntry")); entry == nullptr || ! entry (impl->module))
    {
        error = "ModuleEntry missing or failed";
        return false;
    }

    auto getFactory = reinterpret_cast<GetFactory> (dlsym (impl->module, "GetPluginFactory"));
    impl->factory = getFactory != nullptr ? getFactory() : nullptr;

    if (impl->factory == nullptr)
    {
        error = "no plug-in factory";
        return false;
    }

    // The first class in the audio-effect category is used. If creating it fails, the loop stops
    // and reports that the factory makes no audio effect.
    for (int32 i = 0; i < impl->factory->countClasses(); ++i)
    {
        PClassInfo info {};

        if (impl->factory->getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;

        if (impl->factory->createInstance (info.cid, Vst::IComponent_iid, reinterpret_cast<void**> (&impl->component)) != kResultOk
             || impl->component == nullptr)
            break;

        if (impl->component->initialize (&impl->hostApplication) != kResultOk)
        {
            error = "the component did not initialise";
            return false;
        }

        // The component names its controller's class, and that class is created from the same
        // factory.
        TUID controllerId {};

        if (impl->component->getControllerClassId (controllerId) != kResultOk
             || impl->factory->createInstance (controllerId, Vst::IEditController_iid, reinterpret_cast<void**> (&impl->controller)) != kResultOk
             || impl->controller == nullptr
             || impl->controller->initialize (&impl->hostApplication) != kResultOk)
        {
            error = "no edit controller";
            return false;
        }

        // Connected directly, as hosts connect a component and its controller.
        impl->component->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&impl->componentConnection));
        // Connection points are optional; the two are connected only when both sides provide one.
        impl->controller->queryInterface (Vst::IConnectionPoint_iid, reinterpret_cast<void**> (&impl->controllerConnection));

        if (impl->componentConnection != nullptr && impl->controllerConnection != nullptr)
        {
            impl->componentConnection->connect (impl->controllerConnection);
            impl->controllerConnection->connect (impl->componentConnection);
        }

        return true;
    }

    error = "the factory makes no audio effect";
    return false;
}

bool PlainX11Host::openView (int width, int height, std::string& error)
{
    const auto screen = DefaultScreen (dpy);
    XSetWindowAttributes attributes {};
    attributes.background_pixel = BlackPixel (dpy, screen);
    // StructureNotifyMask asks for configure and map events on the parent window.
    attributes.event_mask = StructureNotifyMask;

    parent = XCreateWindow (dpy, RootWindow (dpy, screen), 0, 0, (unsigned) width, (unsigned) height, 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XStoreName (dpy, parent, "Vorla in a plain X window");
    XMapWindow (dpy, parent);
    // The sync makes sure the parent exists on the server before the plug-in embeds its window in
    // it.
    XSync (dpy, False);

    impl->view = impl->controller->createView (Vst::ViewType::kEditor);

    if (impl->view == nullptr)
    {
        error = "the controller made no view";
        return false;
    }

    if (impl->view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        error = "the view does not embed in an X window";
        return false;
    }

    // The frame is set before attached(), so during attachment the view can already request a
    // resize and reach the run loop through queryInterface.
    impl->view->setFrame (impl);

    if (impl->view->attached (reinterpret_cast<void*> (parent), kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        error = "attaching the view failed";
        return false;
    }

    XSync (dpy, False);
    return true;
}

void PlainX11Host::resizeView (int width, int height)
{
    // A resize from the host side: the X window gets the clamped size, then the view gets the
    // requested size through onSize.
    XResizeWindow (dpy, parent, (unsigned) std::max (1, width), (unsigned) std::max (1, height));

    if (impl->view != nullptr)
    {
        ViewRect rect (0, 0, width, height);
        impl->view->onSize (&rect);
    }

    XSync (dpy, False);
}

bool PlainX11Host::setContentScale (float scale)
{
    if (impl->view == nullptr)
        return false;

    IPlugViewContentScaleSupport* scaling = nullptr;

    // queryInterface adds a reference, which is released once the scale is set.
    if (impl->view->queryInterface (IPlugViewContentScaleSupport_iid, reinterpret_cast<void**> (&scaling)) != kResultOk
         || scaling == nullptr)
        return false;

    // Only kResultTrue counts as accepted, not kResultOk.
    const auto accepted = scaling->setContentScaleFactor (scale) == kResultTrue;
    scaling->release();
    XSync (dpy, False);
    return accepted;
}

// Runs rounds until three 50 ms rounds in a row pass with no ready descriptor, about 150 ms of
// quiet, or until limitMs passes. The XSync in each round flushes pending requests first.
void PlainX11Host::settle (int limitMs)
{
    const auto deadline = nowMs() + (std::uint64_t) limitMs;
    int quietRounds = 0;

    while (nowMs() < deadline && quietRounds < 3)
    {
        XSync (dpy, False);
        quietRounds = impl->runOnce (50) ? 0 : quietRounds + 1;
    }

    XSync (dpy, False);
}

// The condition is checked before every round, so if it already holds, no round runs. The deadline
// is checked only between rounds, so the call can return up to about 100 ms plus handler time
// after it.
bool PlainX11Host::runUntil (const std::function<bool()>& condition, int limitMs)
{
    const auto deadline = nowMs() + (std::uint64_t) limitMs;

    while (! condition())
    {
        if (nowMs() >= deadline)
            return false;

        impl->runOnce (100);
    }

    return true;
}

// Walks three levels below the parent and returns the first viewable window at the third level, or
// 0 if there is none. The Probe covers windows that vanish during the walk.
XWindowId PlainX11Host::findEmbeddedClient() const
{
    if (dpy == nullptr || parent == 0)
        return 0;

    const Probe probe (dpy);

    // A failed XQueryTree gives an empty list, which ends that branch of the walk.
    const auto childrenOf = [this] (::Window w)
    {
        std::vector<::Window> result;
        ::Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;

        if (XQueryTree (dpy, w, &root, &up, &children, &count) != 0 && children != nullptr)
        {
            result.assign (children, children + count);
            XFree (children);
        }

        return result;
    };

    // Our window > the plug-in's window > its embedding window > the embedded window.
    for (auto pluginWindow : childrenOf (parent))
        for (auto embedding : childrenOf (pluginWindow))
            for (auto client : childrenOf (embedding))
            {
                XWindowAttributes attributes {};

                if (XGetWindowAttributes (dpy, client, &attributes) != 0 && attributes.map_state == IsViewable)
                    return client;
            }

    return 0;
}

// XQueryTree lists children bottom to top in stacking order, so this returns the bottom-most child
// of the parent.
XWindowId PlainX11Host::pluginWindow() const
{
    if (dpy == nullptr || parent == 0)
        return 0;

    const Probe probe (dpy);
    ::Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    XWindowId found = 0;

    if (XQueryTree (dpy, parent, &root, &up, &children, &count) != 0 && children != nullptr)
    {
        found = count > 0 ? children[0] : 0;
        XFree (children);
    }

    return found;
}

// Reports the inner size without the border; a window id of 0 or a failed query returns false and
// leaves width and height untouched.
bool PlainX11Host::windowSize (XWindowId w, int& width, int& height) const
{
    const Probe probe (dpy);
    XWindowAttributes attributes {};

    if (w == 0 || XGetWindowAttributes (dpy, w, &attributes) == 0)
        return false;

    width = attributes.width;
    height = attributes.height;
    return true;
}

bool PlainX11Host::windowExists (XWindowId w) const
{
    const Probe probe (dpy);
    XWindowAttributes attributes {};
    return XGetWindowAttributes (dpy, w, &attributes) != 0;
}

// Detaches in the order removed, clear the frame, then release. Clearing the pointer makes a
// second call do nothing.
void PlainX11Host::closeView()
{
    if (impl->view != nullptr)
    {
        impl->view->removed();
        impl->view->setFrame (nullptr);
        impl->view->release();
        impl->view = nullptr;
        XSync (dpy, False);
    }
}

// Disconnects both directions before releasing, terminates and releases the controller before the
// component, and releases the factory last. std::exchange nulls each pointer, so the destructor's
// repeat call after an explicit one does nothing.
void PlainX11Host::releasePlugin()
{
    if (impl->componentConnection != nullptr && impl->controllerConnection != nullptr)
    {
        impl->componentConnection->disconnect (impl->controllerConnection);
        impl->controllerConnection->disconnect (impl->componentConnection);
    }

    for (auto** connection : { &impl->componentConnection, &impl->controllerConnection })
        if (*connection != nullptr)
            std::exchange (*connection, nullptr)->release();

    if (impl->controller != nullptr)
    {
        impl->controller->terminate();
        std::exchange (impl->controller, nullptr)->release();
    }

    if (impl->component != nullptr)
    {
        impl->component->terminate();
        std::exchange (impl->component, nullptr)->release();
    }

    if (impl->factory != nullptr)
        std::exchange (impl->factory, nullptr)->release();
}

// The list is process-wide, so it includes errors recorded from any display connection and for
// every host object.
const std::vector<RecordedXError>& PlainX11Host::errors() const
{
    return recordedErrors;
}

} // namespace vorla::host
