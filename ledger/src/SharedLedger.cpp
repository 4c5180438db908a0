#include <korvo/ledger/SharedLedger.h>

#include <algorithm>

#include "LeaseBook.h"

namespace korvo::ledger {

namespace {

class SharedLedger final : public LedgerStore {
public:
    SharedLedger(std::unique_ptr<LedgerStore> local, std::unique_ptr<LeaseBook> book, SharedLedgerOptions options)
        : m_local(std::move(local)), m_book(std::move(book)), m_options(std::move(options)) {}

    const std::string& Station() const override { return m_local->Station(); }
    std::optional<TakeRange> DrawsFrom() const override { return m_drawsFrom; }
    LedgerResult<TakeResult> TakeMacs(const TakeRange& range, int count, const DeviceRef& device) override;
    LedgerStatus SetOutcome(int64_t id, const OutcomeUpdate& update) override {
        return Synced(m_local->SetOutcome(id, update), id);
    }
    LedgerResult<int64_t> RecordSn(const DeviceRef& device, std::string_view sn,
                                   const std::optional<MacAddress>& pressMac, Outcome outcome,
                                   std::string_view message) override {
        auto id = m_local->RecordSn(device, sn, pressMac, outcome, message);
        return Synced(id, id ? id.Value() : 0);
    }
    LedgerResult<int64_t> RecordFailedPress(const DeviceRef& device, Item item, std::string_view sn,
                                            std::string_view message) override {
        auto id = m_local->RecordFailedPress(device, item, sn, message);
        return Synced(id, id ? id.Value() : 0);
    }
    LedgerStatus AppendNote(int64_t id, std::string_view note) override {
        return Synced(m_local->AppendNote(id, note), id);
    }
    LedgerResult<std::vector<Attempt>> List(const AttemptFilter& filter) override {
        return Reader().List(filter);
    }
    // A decision stored in the station's own ledger (the server out of
    // reach) goes to the server with the next full upload.
    LedgerResult<Attempt> Resolve(const MacAddress& mac, Resolution resolution) override {
        LedgerStore& reader = Reader();
        m_fullScan = m_fullScan || &reader == m_local.get();
        return reader.Resolve(mac, resolution);
    }
    LedgerResult<Attempt> UndoResolve(const MacAddress& mac) override {
        LedgerStore& reader = Reader();
        m_fullScan = m_fullScan || &reader == m_local.get();
        return reader.UndoResolve(mac);
    }
    LedgerResult<std::string> DeviceKeyOf(const DeviceRef& device) override { return Reader().DeviceKeyOf(device); }
    LedgerResult<CheckReport> Check() override { return Reader().Check(); }
    LedgerResult<LineSummary> Summarize(const SummaryQuery& query) override { return Reader().Summarize(query); }

    ~SharedLedger() override {
        // What is still waiting goes now, so the line sees this station's
        // last presses; what cannot go waits for the next start.
        if (!m_remote) return;
        auto done = UploadPending();
        if (done) done = m_remote->Flush();
        if (done) (void)ConfirmSent();
    }
    SharedLedger(const SharedLedger&) = delete;
    SharedLedger& operator=(const SharedLedger&) = delete;

    // Connects, if the server can be reached now.
    void Start() { (void)Remote(); }

private:
    // The server, connected and checked; nullptr while it cannot be reached
    // (tried again at most every reconnectEvery).
    PgLedger* Remote();
    // What follows a new connection: the check that the server forgot
    // nothing, the rows made meanwhile, the old lease given back once per
    // start, and a lease topped up.
    LedgerStatus OnConnected();
    LedgerStatus CheckServerRemembers();
    // Sends this station's rows the server does not have as they are now;
    // noted as uploaded once flushed (ConfirmSent).
    LedgerStatus UploadPending();
    LedgerStatus ConfirmSent();
    LedgerStatus TopUp();
    int LeaseTarget();
    // Sends what is pending and, with `topUp`, tops the lease up, when connected.
    void Sync(bool topUp = false);
    void Drop(const LedgerError& error);
    // After a write of row `id` (0: none) of the station's own ledger.
    template <class T>
    T Synced(T result, int64_t id) {
        if (id != 0) m_dirty.insert(id);
        Sync();
        return result;
    }
    // Sends `rows`, but those sent already as they are.
    LedgerStatus Send(std::vector<Attempt> rows);
    // Where reads go: the server, with this station's rows sent first, else
    // the station's own ledger.
    LedgerStore& Reader() {
        Sync();
        return m_remote ? static_cast<LedgerStore&>(*m_remote) : *m_local;
    }
    std::string Now() const {
        return FormatUtcTime(m_options.local.clock ? m_options.local.clock() : std::chrono::system_clock::now());
    }

    std::unique_ptr<LedgerStore> m_local;
    std::unique_ptr<LeaseBook> m_book;
    SharedLedgerOptions m_options;
    std::unique_ptr<PgLedger> m_remote;
    std::chrono::steady_clock::time_point m_nextTry{};
    LedgerError m_lastError;                  // why the server is out of reach
    std::optional<LedgerError> m_topUpError;  // why the lease could not grow (the range locked, say)
    std::optional<LedgerError> m_forgotten;   // once set, no MAC is taken
    bool m_oldLeaseReturned = false;
    // The rows of the station's own ledger written since the last upload, and
    // whether any other may be missing on the server (none sent yet on this
    // connection, or one changed without its id: then all are looked at).
    std::set<int64_t> m_dirty;
    bool m_fullScan = true;
    std::optional<TakeRange> m_drawsFrom;  // the shared range, once the server was reached
    std::vector<Attempt> m_sent;  // sent on this connection, not yet known to be on the server's disk
};

PgLedger* SharedLedger::Remote() {
    if (m_remote || m_forgotten) return m_remote.get();
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextTry) return nullptr;
    m_nextTry = now + m_options.reconnectEvery;
    PgLedgerOptions options = m_options.remote;
    options.station = Station();
    auto opened = OpenPgLedger(options);
    if (!opened) {
        m_lastError = opened.Error();
        return nullptr;
    }
    m_remote = std::move(opened.Value());
    m_drawsFrom = m_remote->DrawsFrom();
    if (auto done = OnConnected(); !done) {
        Drop(done.Error());
        return nullptr;
    }
    return m_remote.get();
}

void SharedLedger::Drop(const LedgerError& error) {
    m_remote.reset();
    m_fullScan = true;
    m_sent.clear();  // sent again on the next connection
    m_lastError = error;
    if (error.kind == LedgerErrorKind::kServerForgot) m_forgotten = error;
}

LedgerStatus SharedLedger::OnConnected() {
    if (auto done = CheckServerRemembers(); !done) return done;
    if (auto done = UploadPending(); !done) return done;
    if (!m_oldLeaseReturned) {
        // Forgotten here first: a lease the server still holds for this
        // station is given back at the next start; one this station still
        // held that the server had given back would look forgotten.
        if (auto done = m_book->Clear(); !done) return done;
        auto returned = m_remote->ReleaseLease(Station(), false);
        if (!returned) return returned.Error();
        m_oldLeaseReturned = true;
    }
    return TopUp();
}

LedgerStatus SharedLedger::CheckServerRemembers() {
    auto memory = m_remote->Remembers();
    if (!memory) return memory.Error();
    auto leased = m_book->Leased();
    if (!leased) return leased.Error();
    std::vector<MacAddress> missing;
    std::set_difference(leased.Value().begin(), leased.Value().end(), memory.Value().leased.begin(),
                        memory.Value().leased.end(), std::back_inserter(missing),
                        [](const MacAddress& a, const MacAddress& b) { return MacToNumber(a) < MacToNumber(b); });
    std::string forgotten;
    if (!missing.empty()) {
        auto since = m_book->LeasedSince();
        if (!since) return since.Error();
        if (!memory.Value().lastReleaseByHand.empty() && memory.Value().lastReleaseByHand >= since.Value()) {
            // Released by an operator while this station was away: it holds no lease any more.
            if (auto done = m_book->Clear(); !done) return done;
        } else {
            forgotten = std::to_string(missing.size()) + " MACs leased to this station (" +
                        MacToUpperHex(missing.front()) + "...)";
        }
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

LedgerStatus SharedLedger::UploadPending() {
    if (!m_fullScan) {
        if (m_dirty.empty()) return Done{};
        auto rows = m_book->Rows(m_dirty);
        if (!rows) return rows.Error();
        if (auto done = Send(std::move(rows.Value())); !done) return done;
        m_dirty.clear();
        return Done{};
    }
    constexpr int kBatch = 200;
    for (;;) {
        auto pending = m_book->Pending(kBatch);
        if (!pending) return pending.Error();
        const bool last = pending.Value().size() < size_t(kBatch);
        if (auto done = Send(std::move(pending.Value())); !done) return done;
        if (last) break;
    }
    m_fullScan = false;
    m_dirty.clear();
    return Done{};
}

LedgerStatus SharedLedger::Send(std::vector<Attempt> rows) {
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

LedgerStatus SharedLedger::ConfirmSent() {
    // Noted only once the server has them on disk: the check at the next
    // connection asks it for every row noted. Lost before, they are sent
    // again, and the server keeps each once.
    if (auto done = m_book->MarkUploaded(m_sent); !done) return done;
    m_sent.clear();
    return Done{};
}

int SharedLedger::LeaseTarget() {
    if (m_options.leaseSize > 0) return m_options.leaseSize;
    const auto now = m_options.local.clock ? m_options.local.clock() : std::chrono::system_clock::now();
    auto written = m_book->WrittenSince(FormatUtcTime(now - std::chrono::hours(1)));
    const int64_t perHour = written ? written.Value() : 0;
    return static_cast<int>(std::max<int64_t>(kDefaultLeaseSize, perHour * m_options.rideThrough.count() / 60));
}

LedgerStatus SharedLedger::TopUp() {
    const int target = LeaseTarget();
    auto free = m_book->FreeCount();
    if (!free) return free.Error();
    // Topped up at half, so that a press rarely waits for a lease.
    if (free.Value() * 2 > target) return Done{};
    auto leased = m_remote->Lease(target - static_cast<int>(free.Value()));
    if (!leased) {
        if (leased.Error().kind != LedgerErrorKind::kRefused) return leased.Error();
        m_topUpError = leased.Error();  // the range locked: the lease runs down
        return Done{};
    }
    m_topUpError.reset();
    // The lease was flushed, and with it every row sent before.
    if (auto done = ConfirmSent(); !done) return done;
    return m_book->Add(leased.Value(), m_options.remote.range, Now());
}

void SharedLedger::Sync(bool topUp) {
    PgLedger* remote = Remote();
    if (!remote) return;
    auto done = UploadPending();
    if (done && topUp) done = TopUp();
    if (!done) Drop(done.Error());
}

LedgerResult<TakeResult> SharedLedger::TakeMacs(const TakeRange&, int count, const DeviceRef& device) {
    if (count < 1) return LedgerError{LedgerErrorKind::kRefused, "at least one MAC must be taken"};
    Sync(true);
    if (m_forgotten) return *m_forgotten;
    TakeResult result;
    while (result.taken.size() < size_t(count)) {
        auto next = m_book->NextFree();
        if (!next) return next.Error();
        if (!next.Value()) break;
        const MacAddress mac = *next.Value();
        auto taken = m_local->TakeMacs(TakeRange{mac, MacFromNumber(MacToNumber(mac) + 1)}, 1, device);
        if (!taken) return taken;
        for (const Reservation& reservation : taken.Value().taken) m_dirty.insert(reservation.id);
        m_fullScan = m_fullScan || !taken.Value().skipped.empty();  // a skipped row has no id here
        result.taken.insert(result.taken.end(), taken.Value().taken.begin(), taken.Value().taken.end());
        result.skipped.insert(result.skipped.end(), taken.Value().skipped.begin(), taken.Value().skipped.end());
    }
    if (result.taken.empty()) {
        if (m_topUpError) return *m_topUpError;
        if (!m_remote) {
            // A setting to mend (a range that is not there, a refused login)
            // is said as it is; an outage is why the lease ran out.
            if (m_lastError.kind != LedgerErrorKind::kUnreachable) return m_lastError;
            return LedgerError{LedgerErrorKind::kUnreachable,
                               "the lease of shared range " + m_options.remote.range +
                                   " is used up and the shared ledger cannot be reached (" + m_lastError.message +
                                   ")"};
        }
        return result;  // connected, and the range has no MAC left
    }
    // Its row goes with the next call that reaches the server.
    return result;
}

}  // namespace

LedgerResult<std::unique_ptr<LedgerStore>> OpenSharedLedger(SharedLedgerOptions options) {
    if (options.local.station.empty()) options.local.station = HostStationName();
    auto local = OpenSqliteLedger(options.path, options.local);
    if (!local) return local.Error();
    auto book = LeaseBook::Open(options.path, options.local.station, options.local.busyWait);
    if (!book) return book.Error();
    auto ledger = std::make_unique<SharedLedger>(std::move(local.Value()), std::move(book.Value()), std::move(options));
    ledger->Start();
    return std::unique_ptr<LedgerStore>(std::move(ledger));
}

}  // namespace korvo::ledger
