#pragma once
#include <vector>

namespace Zorvane::Event {

/**
 *  An object that may be destroyed while code further up the stack still
 *  refers to it. Guards (Monitors) register with it and are told when it dies.
 */
class Watchable
{
public:
    /**
     *  A guard registered with a Watchable.
     */
    class Parent
    {
    public:
        virtual void invalidate() = 0;

    protected:
        ~Parent() = default;
    };

private:
    // registered guards in registration order; not owned
    std::vector<Parent *> _monitors;

public:
    Watchable() = default;

    // a copy is a different object: it starts without guards
    Watchable(const Watchable &) : _monitors() {}
    Watchable &operator=(const Watchable &) { return *this; }

    virtual ~Watchable();

    void addMonitor(Parent *monitor) { _monitors.push_back(monitor); }
    void removeMonitor(Parent *monitor);
};

/**
 *  A guard on the stack: after calling code that may destroy the watched
 *  object, test valid() and touch the object only while it holds.
 */
class Monitor : private Watchable::Parent
{
private:
    // the watched object, null once it was destroyed
    Watchable *_watchable;

    void invalidate() override { _watchable = nullptr; }

public:
    explicit Monitor(Watchable *watchable) : _watchable(watchable)
    {
        if (_watchable) _watchable->addMonitor(this);
    }

    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;

    virtual ~Monitor()
    {
        if (_watchable) _watchable->removeMonitor(this);
    }

    bool valid() const { return _watchable != nullptr; }
};

}
