#pragma once
// A client model of class Client on NET and UI loops of its own, made and
// initialised on the UI loop and destroyed there: the setting of the model
// benchmarks. Client is constructed from (the NET io object, the UI loop).
//
// Thread: the benchmark's; the client lives on the UI loop. Ownership: the
// loops outlive the client (declared first, destroyed last).

#include "support/LoopThread.h"

#include "RefObj.h"

namespace bench {

template <class Client>
class ClientOnLoops
{
public:
    ClientOnLoops()
    {
        m_ui.run([&] {
            m_client.attach(new Client(m_net.io(), m_ui));
            m_client->init(0, "bench", false);
        });
    }
    ~ClientOnLoops()
    {
        m_ui.run([&] {
            m_client->destroy();
            m_client.reset();
        });
    }
    ClientOnLoops(const ClientOnLoops&) = delete;
    ClientOnLoops& operator=(const ClientOnLoops&) = delete;

protected:
    support::LoopThread m_net{"NET"};
    support::LoopThread m_ui{"UI"};
    RefObj::Ptr<Client> m_client;
};

} // namespace bench
