#include "RowSender.h"

#include <algorithm>

namespace korvo::ledger {

RowSender::RowSender(SharedLedgerOptions options, std::unique_ptr<LeaseBook> book, bool mayGiveBack)
    : m_options(std::move(options)), m_book(std::move(book)), m_oldLeaseReturned(!mayGiveBack) {}

RowSender::~RowSender() {
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // What is still waiting goes now, so the line sees this station's last
    // presses; what cannot go waits for the next start.
    if (!m_remote) return;
    std::set<int64_t> ids;
    bool all = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ids.swap(m_dirty);
        all = m_fullScan;
    }
    auto done = UploadPending(ids, all);
    if (done) done = m_remote->Flush();
    if (done) done = ConfirmSent();
    if (done) (void)NoteConfirmed();
}

void RowSender::Start() {
    m_thread = std::thread([this] { Run(); });
}

void RowSender::AwaitFirstRound() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_roundDone.wait(lock, [&] { return m_roundsDone >= 1; });
}

void RowSender::TellRange() {
    if (!m_options.onRange) return;
    const std::optional<TakeRange> range = DrawsFrom();
    const auto same = [](const std::optional<TakeRange>& a, const std::optional<TakeRange>& b) {
        return a.has_value() == b.has_value() && (!a || (a->from == b->from && a->end == b->end));
    };
    if (m_rangeTold && same(range, m_toldRange)) return;
    m_rangeTold = true;
    m_toldRange = range;
    m_options.onRange(range);
}

void RowSender::Want(const std::function<void()>& note) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        note();
        // Woken once per round: while it gathers, a wake-up per row would
        // only cost the station two switches of thread.
        wake = !m_wanted;
        m_wanted = true;
    }
    if (wake) m_wake.notify_one();
}

void RowSender::Note(int64_t id) {
    Want([&] { m_dirty.insert(id); });
}

void RowSender::NoteAll() {
    Want([&] { m_fullScan = true; });
}

void RowSender::WantTopUp() {
    Want([&] { m_topUpWanted = true; });
}

LedgerStatus RowSender::SendNow(bool topUp) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t round = m_roundsBegun + 1;
    m_wanted = true;
    m_now = true;
    m_topUpWanted = m_topUpWanted || topUp;
    m_wake.notify_one();
    m_roundDone.wait(lock, [&] { return m_roundsDone >= round; });
    return m_lastRound;
}

std::optional<LedgerError> RowSender::Forgotten() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_forgotten;
}

std::optional<TakeRange> RowSender::DrawsFrom() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_drawsFrom;
}

bool RowSender::Connected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
}

LedgerError RowSender::LastError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

std::optional<LedgerError> RowSender::TopUpError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_topUpError;
}

void RowSender::SetState(const std::function<void()>& change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change();
}

void RowSender::Run() {
    // While out of reach the sender tries again on its own, so that what the
    // outage left goes as soon as the server is back, not at the next press.
    const auto retry = std::max<std::chrono::milliseconds>(m_options.reconnectEvery, std::chrono::milliseconds{200});
    // A row noted waits this long for the rows that follow it, so that a
    // busy station sends many in one transaction; nobody waits for it.
    constexpr std::chrono::milliseconds kGather{10};
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto runRound = [&] {
        m_wanted = false;
        m_now = false;
        const uint64_t round = ++m_roundsBegun;
        lock.unlock();
        LedgerStatus status = Round();
        lock.lock();
        m_lastRound = std::move(status);
        m_roundsDone = round;
        m_roundDone.notify_all();
        lock.unlock();
        TellRange();
        lock.lock();
    };
    // The first round runs at once and whatever comes: it checks the server
    // and sends what an earlier run of the station left unsent, also for a
    // station closed right after it opened.
    runRound();
    for (;;) {
        const auto due = [&] { return m_stop || m_wanted; };
        if (m_connected || m_forgotten) {
            m_wake.wait(lock, due);
        } else {
            m_wake.wait_for(lock, retry, due);
        }
        if (m_stop) return;
        // A lease running low is not kept waiting: a press may soon wait for it.
        if (m_connected) m_wake.wait_for(lock, kGather, [&] { return m_stop || m_now || m_topUpWanted; });
        if (m_stop) return;
        runRound();
    }
}

LedgerStatus RowSender::Round() {
    std::set<int64_t> ids;
    bool all = false;
    bool topUp = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_forgotten) return *m_forgotten;
        ids.swap(m_dirty);
        all = m_fullScan;
        m_fullScan = false;
        topUp = m_topUpWanted;
        m_topUpWanted = false;
    }
    const bool connecting = !m_remote;
    PgLedger* remote = Remote();
    if (!remote) {
        SetState([&] { m_fullScan = true; });
        return LastError();
    }
    // A new connection has just sent every row the server lacked: a second
    // look at all of them would only read the whole ledger again.
    if (connecting) all = false;
    // The lease first: rows wait in the station's own ledger without harm,
    // a press waits for a lease that runs out.
    LedgerStatus done = topUp ? TopUp() : Done{};
    if (done) done = UploadPending(ids, all);
    if (done) done = NoteConfirmed();
    if (!done) Drop(done.Error());
    return done;
}

PgLedger* RowSender::Remote() {
    if (m_remote) return m_remote.get();
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextTry) return nullptr;
    m_nextTry = now + m_options.reconnectEvery;
    PgLedgerOptions options = m_options.remote;
    options.station = m_options.local.station;
    if (auto done = IdentifyLedger(options); !done) {
        SetState([&] { m_lastError = done.Error(); });
        return nullptr;
    }
    auto opened = OpenPgLedger(options);
    if (!opened) {
        if (opened.Error().kind == LedgerErrorKind::kOtherLedger) {
            Drop(opened.Error());
        } else {
            SetState([&] { m_lastError = opened.Error(); });
        }
        return nullptr;
    }
    m_remote = std::move(opened.Value());
    SetState([&] { m_drawsFrom = m_remote->DrawsFrom(); });
    if (auto done = OnConnected(); !done) {
        Drop(done.Error());
        return nullptr;
    }
    if (auto done = NoteConfirmed(); !done) {
        Drop(done.Error());
        return nullptr;
    }
    SetState([&] { m_connected = true; });
    return m_remote.get();
}

void RowSender::Drop(const LedgerError& error) {
    m_remote.reset();
    m_sent.clear();  // sent again on the next connection
    SetState([&] {
        m_connected = false;
        m_fullScan = true;
        m_lastError = error;
        if (error.kind == LedgerErrorKind::kServerForgot || error.kind == LedgerErrorKind::kOtherLedger) {
            m_forgotten = error;
        }
    });
}

LedgerStatus RowSender::OnConnected() {
    if (auto done = CheckLedgerIsCurrent(); !done) return done;
    if (auto remembered = CheckServerRemembers(); !remembered) {
        if (remembered.Error().kind == LedgerErrorKind::kServerForgot) StopTheLine();
        return remembered;
    }
    if (auto done = UploadPending({}, true); !done) return done;
    if (auto done = AdoptLease(); !done) return done;
    if (!m_oldLeaseReturned) {
        // Only the MACs no row uses go back, each struck off the station's
        // list in one transaction that a take of any program of the station
        // waits for (a take takes only a listed MAC): a MAC taken meanwhile
        // stays leased until its row is on the server. Struck off on disk
        // first: a lease the server still holds for this station is given
        // back at the next start; one this station still held that the
        // server had given back would look forgotten.
        auto free = m_book->GiveBackFree();
        if (!free) return free.Error();
        ++m_leaseGeneration;
        auto returned = m_remote->ReturnLease(free.Value());
        if (!returned) return returned.Error();
        m_oldLeaseReturned = true;
    }
    return TopUp();
}

LedgerStatus RowSender::IdentifyLedger(PgLedgerOptions& options) {
    auto identity = m_book->Identity();
    if (!identity) return identity.Error();
    auto uploaded = m_book->UploadedRows();
    if (!uploaded) return uploaded.Error();
    auto leased = m_book->Leased();
    if (!leased) return leased.Error();
    options.ledgerId = identity.Value();
    options.ledgerSentBefore = uploaded.Value().rows > 0 || !leased.Value().empty();
    return Done{};
}

LedgerStatus RowSender::CheckLedgerIsCurrent() {
    // A copy of this very ledger, restored from a backup, has the same
    // identity but lacks rows it sent: its ids would name other rows.
    auto memory = m_remote->Remembers();
    if (!memory) return memory.Error();
    auto last = m_book->LastRowId();
    if (!last) return last.Error();
    if (memory.Value().lastUploadedId > last.Value()) {
        return LedgerError{LedgerErrorKind::kOtherLedger,
                           "The shared ledger has row " + std::to_string(memory.Value().lastUploadedId) +
                               " of this station, which this ledger never made (restored from an older copy): this "
                               "station takes no MAC and sends nothing; see the README's shared range section"};
    }
    return Done{};
}

LedgerStatus RowSender::NoteConfirmed() {
    const int64_t counter = m_remote->LineCounter();
    if (counter <= m_notedCounter) return Done{};
    if (auto done = m_book->NoteLineCounter(counter); !done) return done;
    m_notedCounter = counter;
    return Done{};
}

LedgerStatus RowSender::AdoptLease() {
    // A lease the server stored while its answer was lost (or a give-back
    // that did not reach it) is this station's all the same: left out, its
    // MACs would be lost to the range. This ledger is the station's own
    // (registered at opening), and a MAC a row of it uses stays off the list.
    auto memory = m_remote->Remembers();
    if (!memory) return memory.Error();
    const std::optional<TakeRange> range = m_remote->DrawsFrom();
    std::vector<MacAddress> ours;
    for (const MacAddress& mac : memory.Value().leased) {
        const uint64_t number = MacToNumber(mac);
        if (range && number >= MacToNumber(range->from) && number < MacToNumber(range->end)) ours.push_back(mac);
    }
    auto added = m_book->Adopt(ours, m_options.remote.range, Now());
    if (!added) return added.Error();
    if (added.Value() > 0) ++m_leaseGeneration;
    return Done{};
}

void RowSender::StopTheLine() {
    // What the server forgot, it may hand out again from where its range
    // stood then, to any station, whether that one lost anything or not:
    // the range stops for every station, and the rows this one holds go to
    // the server all the same, so that it knows their MACs are used. Both as
    // far as the server lets them: the station stops either way.
    if (!m_options.remote.range.empty()) (void)m_remote->LockRange(m_options.remote.range, true);
    // Every row goes again, as the server has none of them for sure.
    if (m_book->ForgetUploaded() && UploadPending({}, true) && m_remote->Flush()) (void)ConfirmSent();
}

LedgerStatus RowSender::CheckServerRemembers() {
    auto memory = m_remote->Remembers();
    if (!memory) return memory.Error();
    // Of the range the station draws from now: one it drew from before a
    // restore (README) is left locked and behind.
    auto leased = m_book->LeasedFrom(m_options.remote.range);
    if (!leased) return leased.Error();
    std::vector<MacAddress> missing;
    std::set_difference(leased.Value().begin(), leased.Value().end(), memory.Value().leased.begin(),
                        memory.Value().leased.end(), std::back_inserter(missing),
                        [](const MacAddress& a, const MacAddress& b) { return MacToNumber(a) < MacToNumber(b); });
    std::string forgotten;
    // A lease released by an operator is not among them: its ledger is
    // refused by then (PgLedgerOptions::ledgerId).
    if (!missing.empty()) {
        forgotten = std::to_string(missing.size()) + " MACs leased to this station (" + MacToUpperHex(missing.front()) +
                    "...)";
    }
    // A station that lost nothing of its own tells by the line's counter,
    // which went back below what it saw confirmed.
    auto seen = m_book->LineCounter();
    if (!seen) return seen.Error();
    if (memory.Value().lineCounter < seen.Value()) {
        if (!forgotten.empty()) forgotten += " and ";
        forgotten += "what the line stored since its counter stood at " + std::to_string(memory.Value().lineCounter) +
                     " (this station saw " + std::to_string(seen.Value()) + " confirmed)";
    }
    auto uploaded = m_book->UploadedRows();
    if (!uploaded) return uploaded.Error();
    if (memory.Value().uploadedRows < uploaded.Value().rows ||
        memory.Value().lastUploadedId < uploaded.Value().lastId) {
        if (!forgotten.empty()) forgotten += " and ";
        forgotten += std::to_string(uploaded.Value().rows - memory.Value().uploadedRows) + " of the " +
                     std::to_string(uploaded.Value().rows) + " rows this station sent";
    }
    if (forgotten.empty()) return Done{};
    return LedgerError{LedgerErrorKind::kServerForgot,
                       "The shared ledger has forgotten " + forgotten +
                           " (restored from an older backup, or a standby promoted without them): this station "
                           "takes no MAC, since going on could hand one out twice"};
}

LedgerStatus RowSender::UploadPending(const std::set<int64_t>& ids, bool all) {
    if (!all) {
        if (ids.empty()) return Done{};
        auto rows = m_book->Rows(ids);
        if (!rows) return rows.Error();
        return Send(std::move(rows.Value()));
    }
    constexpr int kBatch = 200;
    for (;;) {
        auto pending = m_book->Pending(kBatch);
        if (!pending) return pending.Error();
        const bool last = pending.Value().size() < size_t(kBatch);
        if (auto done = Send(std::move(pending.Value())); !done) return done;
        if (last) return Done{};
    }
}

LedgerStatus RowSender::Send(std::vector<Attempt> rows) {
    // Confirmed in batches: each confirmation waits for the server's disk.
    constexpr size_t kConfirmEvery = 50;
    std::vector<Attempt> fresh;
    for (Attempt& row : rows) {
        const bool sent = std::any_of(m_sent.begin(), m_sent.end(), [&](const Attempt& s) {
            return s.id == row.id && s.updated == row.updated;
        });
        if (!sent) fresh.push_back(std::move(row));
    }
    if (!fresh.empty()) {
        if (auto done = m_remote->Upload(fresh); !done) return done;
        m_sent.insert(m_sent.end(), fresh.begin(), fresh.end());
    }
    if (m_sent.size() < kConfirmEvery) return Done{};
    if (auto done = m_remote->Flush(); !done) return done;
    return ConfirmSent();
}

LedgerStatus RowSender::ConfirmSent() {
    // Noted only once the server has them on disk: the check at the next
    // connection asks it for every row noted. Lost before, they are sent
    // again, and the server keeps each once.
    if (auto done = m_book->MarkUploaded(m_sent); !done) return done;
    m_sent.clear();
    return Done{};
}

std::string RowSender::Now() const {
    return FormatUtcTime(m_options.local.clock ? m_options.local.clock() : std::chrono::system_clock::now());
}

int RowSender::LeaseTarget() {
    if (m_options.leaseSize > 0) return m_options.leaseSize;
    const auto now = m_options.local.clock ? m_options.local.clock() : std::chrono::system_clock::now();
    auto written = m_book->WrittenSince(FormatUtcTime(now - std::chrono::hours(1)));
    const int64_t perHour = written ? written.Value() : 0;
    return static_cast<int>(std::max<int64_t>(kDefaultLeaseSize, perHour * m_options.rideThrough.count() / 60));
}

LedgerStatus RowSender::TopUp() {
    const int target = LeaseTarget();
    auto free = m_book->FreeCount();
    if (!free) return free.Error();
    // Topped up at half, so that a press rarely waits for a lease.
    if (free.Value() * 2 > target) return Done{};
    auto leased = m_remote->Lease(target - static_cast<int>(free.Value()));
    if (!leased) {
        if (leased.Error().kind != LedgerErrorKind::kRefused) return leased.Error();
        SetState([&] { m_topUpError = leased.Error(); });  // the range locked: the lease runs down
        return Done{};
    }
    SetState([&] { m_topUpError.reset(); });
    // The lease was flushed, and with it every row sent before.
    if (auto done = ConfirmSent(); !done) return done;
    if (auto done = m_book->Add(leased.Value(), m_options.remote.range, Now()); !done) return done;
    ++m_leaseGeneration;
    return Done{};
}

}  // namespace korvo::ledger
