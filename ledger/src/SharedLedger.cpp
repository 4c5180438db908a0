#include <korvo/ledger/SharedLedger.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "LeaseBook.h"
#include "LeaseHolder.h"
#include "RowSender.h"

namespace korvo::ledger {

namespace {

bool NewerFirst(const Attempt& a, const Attempt& b) { return a.time != b.time ? a.time > b.time : a.id > b.id; }

class SharedLedger final : public LedgerStore {
public:
    SharedLedger(LeaseHolder holder, std::unique_ptr<LedgerStore> local, std::unique_ptr<LeaseBook> book,
                 std::unique_ptr<LeaseBook> senderBook, SharedLedgerOptions options)
        : m_holder(std::move(holder)), m_local(std::move(local)), m_book(std::move(book)), m_options(options),
          m_sender(std::move(options), std::move(senderBook), m_holder.Alone()) {}

    const std::string& Station() const override { return m_local->Station(); }
    std::optional<TakeRange> DrawsFrom() const override { return m_sender.DrawsFrom(); }
    LedgerResult<TakeResult> TakeMacs(const TakeRange& range, int count, const DeviceRef& device) override;
    LedgerStatus SetOutcome(int64_t id, const OutcomeUpdate& update) override {
        return Noted(m_local->SetOutcome(id, update), id);
    }
    LedgerResult<int64_t> RecordSn(const DeviceRef& device, std::string_view sn,
                                   const std::optional<MacAddress>& pressMac, Outcome outcome,
                                   std::string_view message) override {
        auto id = m_local->RecordSn(device, sn, pressMac, outcome, message);
        return Noted(id, id ? id.Value() : 0);
    }
    LedgerResult<int64_t> RecordFailedPress(const DeviceRef& device, Item item, std::string_view sn,
                                            std::string_view message) override {
        auto id = m_local->RecordFailedPress(device, item, sn, message);
        return Noted(id, id ? id.Value() : 0);
    }
    LedgerStatus AppendNote(int64_t id, std::string_view note) override {
        return Noted(m_local->AppendNote(id, note), id);
    }
    LedgerResult<std::vector<Attempt>> List(const AttemptFilter& filter) override;
    LedgerResult<std::string> DeviceKeyOf(const DeviceRef& device) override;
    // A decision stored in the station's own ledger (the server out of
    // reach) goes to the server with the next full upload.
    LedgerResult<Attempt> Resolve(const MacAddress& mac, Resolution resolution) override {
        return WithSentRows([&](LedgerStore& store) { return store.Resolve(mac, resolution); }, true);
    }
    LedgerResult<Attempt> UndoResolve(const MacAddress& mac) override {
        return WithSentRows([&](LedgerStore& store) { return store.UndoResolve(mac); }, true);
    }
    LedgerResult<CheckReport> Check() override {
        return WithSentRows([](LedgerStore& store) { return store.Check(); }, false);
    }
    LedgerResult<LineSummary> Summarize(const SummaryQuery& query) override {
        return WithSentRows([&](LedgerStore& store) { return store.Summarize(query); }, false);
    }

    SharedLedger(const SharedLedger&) = delete;
    SharedLedger& operator=(const SharedLedger&) = delete;

    // Returns at once: the server is reached on the sender's thread.
    void Start() { m_sender.Start(); }
    LedgerStatus SendPending() { return m_sender.SendNow(); }

private:
    // After a write of row `id` (0: none) of the station's own ledger: the
    // sender takes it from there.
    template <class T>
    T Noted(T result, int64_t id) {
        if (id != 0) m_sender.Note(id);
        return result;
    }
    // The server for this thread's reads, while the sender is connected;
    // nullptr otherwise (the station's own ledger answers then).
    PgLedger* Reader();
    // Runs `use` on the server once this station's rows are there, else on
    // the station's own ledger (then, with `writes`, every row is looked at
    // by the next upload).
    template <class Use>
    auto WithSentRows(Use&& use, bool writes) -> decltype(use(std::declval<LedgerStore&>()));
    LedgerResult<TakeResult> TakeFromLease(int count, const DeviceRef& device);
    // Reads the lease's free MACs anew when the sender changed the lease,
    // or with `again`.
    LedgerStatus ReadFreeMacs(bool again);

    LeaseHolder m_holder;  // let go last, once the sender has stopped
    std::unique_ptr<LedgerStore> m_local;
    std::unique_ptr<LeaseBook> m_book;  // this thread's
    SharedLedgerOptions m_options;
    RowSender m_sender;
    std::unique_ptr<PgLedger> m_reader;
    // The lease's MACs no row uses, lowest first, as read at m_freeGeneration
    // less those taken since: the lease grows and shrinks only through this
    // thread's takes and the sender, which tells.
    std::deque<MacAddress> m_free;
    uint64_t m_freeGeneration = 0;
    size_t m_freeRead = 0;
    bool m_topUpAsked = false;
    std::chrono::steady_clock::time_point m_nextReaderTry{};
};

PgLedger* SharedLedger::Reader() {
    if (m_reader) return m_reader.get();
    if (!m_sender.Connected()) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextReaderTry) return nullptr;
    m_nextReaderTry = now + m_options.reconnectEvery;
    PgLedgerOptions options = m_options.remote;
    options.station = Station();
    auto opened = OpenPgLedger(options);
    if (!opened) return nullptr;
    m_reader = std::move(opened.Value());
    return m_reader.get();
}

template <class Use>
auto SharedLedger::WithSentRows(Use&& use, bool writes) -> decltype(use(std::declval<LedgerStore&>())) {
    if (PgLedger* reader = m_sender.SendNow() ? Reader() : nullptr) {
        // An error is told as it is: a decision cut off on its way may have
        // reached the server, and is not stored here a second time.
        auto result = use(*reader);
        if (!result && result.Error().kind == LedgerErrorKind::kUnreachable) m_reader.reset();
        return result;
    }
    if (writes) m_sender.NoteAll();
    return use(*m_local);
}

LedgerResult<std::vector<Attempt>> SharedLedger::List(const AttemptFilter& filter) {
    // The whole line without waiting for an upload: this station's rows
    // from its own ledger, as far as the server may not have them as they
    // are now, and every other row from the server.
    auto own = m_local->List(filter);
    if (!own) return own;
    PgLedger* reader = Reader();
    if (!reader) return own;
    auto unsent = m_book->Unsent(own.Value());
    if (!unsent) return unsent.Error();
    std::vector<int64_t> ids;
    for (const Attempt& row : unsent.Value()) ids.push_back(row.id);
    auto rows = reader->ListExcept(filter, ids);
    if (!rows) {
        if (rows.Error().kind != LedgerErrorKind::kUnreachable) return rows;
        m_reader.reset();
        return own;
    }
    std::vector<Attempt>& merged = rows.Value();
    merged.insert(merged.end(), unsent.Value().begin(), unsent.Value().end());
    std::stable_sort(merged.begin(), merged.end(), NewerFirst);
    if (filter.limit > 0 && merged.size() > size_t(filter.limit)) merged.resize(size_t(filter.limit));
    return rows;
}

LedgerResult<std::string> SharedLedger::DeviceKeyOf(const DeviceRef& device) {
    // A MAC is used by one row of the line at most: when this station's own
    // ledger has the row that gave the device its MAC, the server has no
    // other.
    auto own = m_local->DeviceKeyOf(device);
    if (!own || !device.reportedMac || own.Value() != MacToUpperHex(*device.reportedMac)) return own;
    PgLedger* reader = Reader();
    if (!reader) return own;
    auto key = reader->DeviceKeyOf(device);
    if (key || key.Error().kind != LedgerErrorKind::kUnreachable) return key;
    m_reader.reset();
    return own;
}

LedgerStatus SharedLedger::ReadFreeMacs(bool again) {
    // Read before the lease, so that MACs added meanwhile are read next time.
    const uint64_t generation = m_sender.LeaseGeneration();
    if (generation == m_freeGeneration && !again) return Done{};
    auto free = m_book->Free();
    if (!free) return free.Error();
    m_free.assign(free.Value().begin(), free.Value().end());
    m_freeGeneration = generation;
    m_freeRead = m_free.size();
    m_topUpAsked = false;
    return Done{};
}

LedgerResult<TakeResult> SharedLedger::TakeFromLease(int count, const DeviceRef& device) {
    // No other station is ever handed a leased MAC, so the server is not
    // asked; the lease lock keeps the sender from giving the lease back
    // meanwhile.
    std::lock_guard<std::mutex> lease(m_sender.LeaseLock());
    TakeResult result;
    // Another program of this station shares the lease through the ledger
    // file: it may have topped it up (read anew once the list runs dry), or
    // taken or given back a MAC of this list (the take passes it over).
    bool readAgain = false;
    while (result.taken.size() < size_t(count)) {
        if (auto done = ReadFreeMacs(m_free.empty() && !std::exchange(readAgain, true)); !done) return done.Error();
        if (m_free.empty()) break;
        const MacAddress mac = m_free.front();
        auto taken = m_local->TakeMacs(TakeRange{mac, MacFromNumber(MacToNumber(mac) + 1)}, 1, device);
        if (!taken) return taken;
        m_free.pop_front();
        for (const Reservation& reservation : taken.Value().taken) m_sender.Note(reservation.id);
        if (!taken.Value().skipped.empty()) m_sender.NoteAll();  // a skipped row has no id here
        result.taken.insert(result.taken.end(), taken.Value().taken.begin(), taken.Value().taken.end());
        result.skipped.insert(result.skipped.end(), taken.Value().skipped.begin(), taken.Value().skipped.end());
    }
    // Topped up at half, so that a press rarely waits for a lease.
    if (!m_topUpAsked && m_free.size() * 2 <= m_freeRead) {
        m_topUpAsked = true;
        m_sender.WantTopUp();
    }
    return result;
}

LedgerResult<TakeResult> SharedLedger::TakeMacs(const TakeRange&, int count, const DeviceRef& device) {
    if (count < 1) return LedgerError{LedgerErrorKind::kRefused, "at least one MAC must be taken"};
    // The lease held from before is trusted only once the server was asked
    // whether it forgot anything (or could not be reached).
    m_sender.AwaitFirstRound();
    if (auto forgotten = m_sender.Forgotten()) return *forgotten;
    auto result = TakeFromLease(count, device);
    if (!result || !result.Value().taken.empty()) return result;
    // The lease is used up: the sender tops it up now (or finds the server
    // out of reach), and this take waits for it.
    if (m_sender.SendNow(true) && !m_sender.Forgotten()) {
        result = TakeFromLease(count, device);
        if (!result || !result.Value().taken.empty()) return result;
    }
    if (auto forgotten = m_sender.Forgotten()) return *forgotten;
    if (auto refused = m_sender.TopUpError()) return *refused;
    if (!m_sender.Connected()) {
        // A setting to mend (a range that is not there, a refused login)
        // is said as it is; an outage is why the lease ran out.
        const LedgerError why = m_sender.LastError();
        if (why.kind != LedgerErrorKind::kUnreachable) return why;
        return LedgerError{LedgerErrorKind::kUnreachable, "the lease of shared range " + m_options.remote.range +
                                                               " is used up and the shared ledger cannot be reached (" +
                                                               why.message + ")"};
    }
    return TakeResult{};  // connected, and the range has no MAC left
}

}  // namespace

LedgerResult<std::unique_ptr<LedgerStore>> OpenSharedLedger(SharedLedgerOptions options) {
    if (options.local.station.empty()) options.local.station = HostStationName();
    options.local.takeOnlyLeased = true;
    auto local = OpenSqliteLedger(options.path, options.local);
    if (!local) return local.Error();
    auto holder = LeaseHolder::Hold(options.path);
    if (!holder) return holder.Error();
    auto book = LeaseBook::Open(options.path, options.local.station, options.remote.range, options.local.busyWait);
    if (!book) return book.Error();
    auto senderBook =
        LeaseBook::Open(options.path, options.local.station, options.remote.range, options.local.busyWait);
    if (!senderBook) return senderBook.Error();
    auto ledger = std::make_unique<SharedLedger>(std::move(holder.Value()), std::move(local.Value()),
                                                 std::move(book.Value()),
                                                 std::move(senderBook.Value()), std::move(options));
    ledger->Start();
    return std::unique_ptr<LedgerStore>(std::move(ledger));
}

LedgerStatus SendPending(LedgerStore& store) {
    auto* shared = dynamic_cast<SharedLedger*>(&store);
    if (!shared) return LedgerError{LedgerErrorKind::kRefused, "not a shared ledger"};
    return shared->SendPending();
}

}  // namespace korvo::ledger
