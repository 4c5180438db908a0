// The PostgreSQL ledger's class, shared by the files that implement it
// (rows in PgLedger.cpp, named ranges in PgRanges.cpp). Internal.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <korvo/ledger/PgLedger.h>

#include "PgConnection.h"

namespace korvo::ledger::pg {

class PgLedgerStore final : public PgLedger {
public:
    PgLedgerStore(std::unique_ptr<Connection> connection, PgLedgerOptions options)
        : m_db(std::move(connection)), m_options(std::move(options)) {}

    LedgerStatus Setup();

    const std::string& Station() const override { return m_options.station; }
    std::optional<TakeRange> DrawsFrom() const override { return m_drawsFrom; }
    LedgerResult<TakeResult> TakeMacs(const TakeRange& range, int count, const DeviceRef& device) override;
    LedgerStatus SetOutcome(int64_t id, const OutcomeUpdate& update) override;
    LedgerResult<int64_t> RecordSn(const DeviceRef& device, std::string_view sn,
                                   const std::optional<MacAddress>& pressMac, Outcome outcome,
                                   std::string_view message) override;
    LedgerResult<int64_t> RecordFailedPress(const DeviceRef& device, Item item, std::string_view sn,
                                            std::string_view message) override;
    LedgerStatus AppendNote(int64_t id, std::string_view note) override;
    LedgerResult<std::vector<Attempt>> List(const AttemptFilter& filter) override { return ListExcept(filter, {}); }
    LedgerResult<Attempt> Resolve(const MacAddress& mac, Resolution resolution) override;
    LedgerResult<Attempt> UndoResolve(const MacAddress& mac) override;
    LedgerResult<std::string> DeviceKeyOf(const DeviceRef& device) override;
    LedgerResult<CheckReport> Check() override;
    LedgerResult<LineSummary> Summarize(const SummaryQuery& query) override;

    LedgerStatus CreateRange(const SharedRange& range) override;
    LedgerResult<std::vector<SharedRange>> ListRanges() override;
    LedgerResult<RangeReport> ShowRange(const std::string& name) override;
    LedgerStatus LockRange(const std::string& name, bool locked) override;
    LedgerResult<std::vector<MacAddress>> Lease(int count) override;
    LedgerResult<int64_t> ReleaseLease(const std::string& station) override;
    LedgerStatus Register(const std::string& ledgerId, bool sentBefore) override;
    LedgerResult<int64_t> ReturnLease(const std::vector<MacAddress>& macs) override;
    LedgerStatus Upload(const std::vector<Attempt>& rows) override;
    LedgerResult<std::vector<Attempt>> ListExcept(const AttemptFilter& filter,
                                                  const std::vector<int64_t>& exceptOrigins) override;
    LedgerStatus Flush() override { return Durable(); }
    LedgerResult<StationMemory> Remembers() override;
    int64_t LineCounter() const override { return m_lineCounter; }

private:
    std::string Now() const;
    LedgerResult<int64_t> Insert(const Attempt& row);
    LedgerResult<int64_t> InsertAlone(const Attempt& row);
    // Takes one MAC of `candidate` when no row uses it, else records it as
    // skipped. Returns whether it was taken; inside the caller's transaction.
    LedgerResult<bool> TakeOrSkip(uint64_t candidate, const DeviceRef& device, TakeResult& result);
    LedgerResult<TakeResult> TakeFromWalk(const TakeRange& range, int count, const DeviceRef& device);
    LedgerResult<TakeResult> TakeFromNamedRange(int count, const DeviceRef& device);
    // Inserts the skipped row of a MAC passed over.
    LedgerStatus RecordSkipped(SkippedMac skipped, const DeviceRef& device, TakeResult& result);
    // Brings every commit of this connection so far to disk (see korvo_flush).
    LedgerStatus Durable();
    LedgerStatus MarkAbandonedRowsInDoubt();
    LedgerResult<int64_t> CountUsed(uint64_t from, uint64_t end);
    LedgerResult<SharedRange> FindRange(const std::string& name, bool forUpdate);

    std::unique_ptr<Connection> m_db;
    PgLedgerOptions m_options;
    std::optional<TakeRange> m_drawsFrom;  // the named range, read at opening
    int64_t m_lineCounter = 0;             // as the last confirmed write left it
};

}  // namespace korvo::ledger::pg
