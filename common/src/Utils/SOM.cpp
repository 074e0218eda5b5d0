#include "Utils/SOM.h"

#include <boost/shared_ptr.hpp>

#include <memory>

namespace Utils {

namespace {

// Owns the process-wide registry once it has started; its exit-time
// destructor deletes it after main returns. Constant-initialised.
boost::shared_ptr<SOM> g_keepAlive;

} // namespace

// The registry's own handler, first to start and last to stop: starting it
// hands the process-wide registry to g_keepAlive.
class SOMSelfHandler final : public SOM::Handler
{
public:
    SOMSelfHandler() : SOM::Handler(0, 0) {}

    void start() override
    {
        if (!g_keepAlive)
            g_keepAlive.reset(&SOM::instance());
    }
    void stop() override {}
};

SOM& SOM::instance()
{
    // A function-local static: created by whichever static initialiser asks first.
    static SOM* const s_instance = [] {
        auto* registry = new SOM;
        registry->add(new SOMSelfHandler);
        return registry;
    }();
    return *s_instance;
}

int SOM::addFunction(boost::function<void()> fn, uint32_t order)
{
    instance().add(new FunctionSOMHandler(std::move(fn), order, order));
    return 1;
}

SOM::~SOM()
{
    for (Handler* handler : m_pending)
        delete handler;
    for (Handler* handler : m_started)
        delete handler;
}

void SOM::add(Handler* handler)
{
    auto pos = m_pending.begin();
    while (pos != m_pending.end() && (*pos)->startOrder() <= handler->startOrder())
        ++pos;
    m_pending.insert(pos, handler);
}

void SOM::start()
{
    // Each handler moves to the started list as soon as it has started, so a
    // failing handler leaves no started one behind in the pending list.
    while (!m_pending.empty()) {
        Handler* handler = m_pending.front();
        handler->start();
        m_pending.pop_front();
        auto pos = m_started.begin();
        while (pos != m_started.end() && (*pos)->stopOrder() >= handler->stopOrder())
            ++pos;
        m_started.insert(pos, handler);
    }
}

void SOM::stop()
{
    while (!m_started.empty()) {
        std::unique_ptr<Handler> handler(m_started.front());
        m_started.pop_front();
        handler->stop();
    }
}

// FunctionSOMHandler

FunctionSOMHandler::FunctionSOMHandler(boost::function<void()> startFunction, uint32_t startOrder,
                                       uint32_t stopOrder)
    : SOM::Handler(startOrder, stopOrder), m_startFunction(std::move(startFunction))
{
}

FunctionSOMHandler::FunctionSOMHandler(boost::function<void()> startFunction,
                                       boost::function<void()> stopFunction, uint32_t startOrder,
                                       uint32_t stopOrder)
    : SOM::Handler(startOrder, stopOrder),
      m_startFunction(std::move(startFunction)),
      m_stopFunction(std::move(stopFunction))
{
}

void FunctionSOMHandler::start()
{
    if (m_startFunction)
        m_startFunction();
}

void FunctionSOMHandler::stop()
{
    if (m_stopFunction)
        m_stopFunction();
}

} // namespace Utils
