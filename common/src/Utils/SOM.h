#pragma once
// Utils::SOM: the process-wide registry of start and stop actions.
//
// Static initialisers register handlers before main runs, in whatever order
// the linker runs them; main starts them all once logging is up and stops
// them all before the logger shuts down. Handlers start in ascending start
// order and stop in descending stop order (ties in the order they were added,
// respectively started), so what started first can stop last.
//
//   static const int s_registered = Utils::SOM::addFunction(&fillTables, 10);
//
// Thread: handlers are added during static initialisation and start/stop run
// on the main thread; there is no lock. Ownership: the registry owns every
// handler added to it and deletes it after its stop.

#include <boost/function.hpp>

#include <cstdint>
#include <list>

namespace Utils {

class SOM
{
public:
    class Handler
    {
    public:
        Handler(uint32_t startOrder, uint32_t stopOrder) : m_startOrder(startOrder), m_stopOrder(stopOrder) {}
        Handler(const Handler&) = delete;
        Handler& operator=(const Handler&) = delete;
        virtual ~Handler() = default;

        virtual void start() = 0;
        virtual void stop() = 0;

        uint32_t startOrder() const noexcept { return m_startOrder; }
        uint32_t stopOrder() const noexcept { return m_stopOrder; }

    private:
        const uint32_t m_startOrder;
        const uint32_t m_stopOrder;
    };

    // The process-wide registry, created on first use (safe from any static
    // initialiser). It lives until process exit once started.
    static SOM& instance();

    // Wraps fn in a handler with start and stop order `order` and no stop
    // action, adds it to instance() and returns 1 (to initialise a static).
    static int addFunction(boost::function<void()> fn, uint32_t order);

    // A registry of its own, empty; the process uses instance().
    SOM() = default;
    SOM(const SOM&) = delete;
    SOM& operator=(const SOM&) = delete;
    // Deletes the handlers it still holds, without stopping them.
    virtual ~SOM();

    // Takes ownership; the handler waits for the next start(), after every
    // waiting handler with a start order not above its own.
    void add(Handler* handler);

    // Starts the waiting handlers in order. A handler's exception leaves at
    // once: those started before it stay started (stop() will stop them);
    // it and the ones after it keep waiting for a further start().
    void start();

    // Stops and deletes the started handlers in order. A handler's exception
    // leaves at once; that handler is deleted, the ones after it stay started.
    void stop();

private:
    std::list<Handler*> m_pending; // ascending start order
    std::list<Handler*> m_started; // descending stop order
};

// A handler that calls plain functions; either may be empty.
class FunctionSOMHandler : public SOM::Handler
{
public:
    FunctionSOMHandler(boost::function<void()> startFunction, uint32_t startOrder, uint32_t stopOrder);
    FunctionSOMHandler(boost::function<void()> startFunction, boost::function<void()> stopFunction,
                       uint32_t startOrder, uint32_t stopOrder);

    void start() override;
    void stop() override;

private:
    boost::function<void()> m_startFunction;
    boost::function<void()> m_stopFunction;
};

// A handler that owns a process-wide single instance of T: start creates it
// in *slot, stop deletes it and clears the slot. T is default-constructible.
template <class T>
class StdSOMHandler : public SOM::Handler
{
public:
    StdSOMHandler(uint32_t startOrder, uint32_t stopOrder, T** slot)
        : SOM::Handler(startOrder, stopOrder), m_slot(slot)
    {
    }

    void start() override { *m_slot = new T(); }

    void stop() override
    {
        T* instance = *m_slot;
        *m_slot = nullptr; // cleared first: the instance's destructor may look
        delete instance;
    }

private:
    T** m_slot;
};

} // namespace Utils
