#include "lan/THandshaker.h"

#include "lan/TTlsChannel.h"

#include <QDateTime>
#include <QThread>
#include <algorithm>
#include <unistd.h>

namespace vantelo::lan {

namespace {
qint64 Now() { return QDateTime::currentMSecsSinceEpoch(); }
}  // namespace

THandshaker::THandshaker(SSL_CTX* ctx, QThread* target, Limits limits, Deliver deliver)
    : m_ctx(ctx), m_target(target), m_limits(limits), m_deliver(std::move(deliver))
{
    m_sweep.setParent(this);
    connect(&m_sweep, &QTimer::timeout, this, &THandshaker::Sweep);
}

THandshaker::~THandshaker() { Clear(); }

void THandshaker::Take(qintptr fd, const QString& address)
{
    if (!m_sweep.isActive())
        m_sweep.start(250);
    if (!MakeRoom(address)) {
        ::close(int(fd));
        return;
    }
    auto* channel = new TTlsChannel(m_ctx, this);
    if (!channel->Accept(fd)) {
        delete channel;  // closes the descriptor
        return;
    }
    m_pending.push_back({channel, address, ++m_serial, Now() + m_limits.TimeoutMs});
    connect(channel, &TTlsChannel::Encrypted, this, [this, channel] {
        // Handed over from the event loop, once the channel's own call is done.
        QMetaObject::invokeMethod(this, [this, channel] { Hand(channel); }, Qt::QueuedConnection);
    });
    connect(channel, &TTlsChannel::Failed, this, [this, channel] { Drop(channel); });
    connect(channel, &TTlsChannel::Disconnected, this, [this, channel] { Drop(channel); });
}

void THandshaker::Hand(TTlsChannel* channel)
{
    const auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& p) { return p.Channel == channel; });
    if (it == m_pending.end())
        return;  // dropped meanwhile
    const QString address = it->Address;
    m_pending.erase(it);
    channel->disconnect(this);
    channel->setParent(nullptr);
    channel->moveToThread(m_target);
    m_deliver(channel, address);
}

void THandshaker::Drop(TTlsChannel* channel)
{
    const auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& p) { return p.Channel == channel; });
    if (it == m_pending.end())
        return;
    m_pending.erase(it);
    channel->disconnect(this);
    channel->Abort();
    channel->deleteLater();  // may be inside its own call
}

// Room for one more from `address`, dropping the oldest handshake that has
// not sent a byte (then the oldest at all) of that address, or of any when
// the total is reached.
bool THandshaker::MakeRoom(const QString& address)
{
    // Silent for a while first, then silent, then the oldest: an honest
    // peer speaks at once, but its first bytes may still be on their way.
    const qint64 now = Now();
    const auto rank = [&](const Pending& p) {
        return p.Channel->HeardFrom() ? 2 : now - (p.Deadline - m_limits.TimeoutMs) >= 200 ? 0 : 1;
    };
    const auto worse = [&](const Pending& x, const Pending& y) {
        const int xr = rank(x), yr = rank(y);
        return xr != yr ? xr < yr : x.Serial < y.Serial;
    };
    for (int pass = 0; pass < 2; ++pass) {
        int here = 0;
        const Pending *victimHere = nullptr, *victim = nullptr;
        for (const Pending& p : m_pending) {
            if (p.Address == address) {
                ++here;
                if (!victimHere || worse(p, *victimHere))
                    victimHere = &p;
            }
            if (!victim || worse(p, *victim))
                victim = &p;
        }
        if (here >= m_limits.PerAddress)
            Drop(victimHere->Channel);
        else if (int(m_pending.size()) >= m_limits.Total)
            Drop((victimHere ? victimHere : victim)->Channel);
        else
            return true;
    }
    return false;
}

void THandshaker::Sweep()
{
    const qint64 now = Now();
    std::vector<TTlsChannel*> late;
    for (const Pending& p : m_pending)
        if (now > p.Deadline)
            late.push_back(p.Channel);
    for (TTlsChannel* c : late)
        Drop(c);
}

void THandshaker::Clear()
{
    m_sweep.stop();  // its timer is this thread's
    for (Pending& p : m_pending) {
        p.Channel->disconnect(this);
        delete p.Channel;
    }
    m_pending.clear();
}

}  // namespace vantelo::lan
