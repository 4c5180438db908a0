// The values a front end reads from the station, under the station's names:
// what a job came to and its steps (the engine's), the questions it asks, the
// waits of a device, and the ledger's rows. A front end (the window, the
// command lines) includes this and Station.h, never the engine's or the
// ledger's headers: what it may rely on is what is named here.
#pragma once

#include <korvo/ledger/Attempt.h>
#include <korvo/ledger/LedgerStore.h>
#include <korvo/ledger/PgLedger.h>
#include <korvo/ledger/SqliteLedger.h>
#include <korvo/ledger/TimeBound.h>
#include <korvo/provision/DeviceLibrary.h>
#include <korvo/provision/DeviceTimeouts.h>
#include <korvo/provision/EngineListener.h>
#include <korvo/provision/Job.h>
#include <korvo/provision/JobNews.h>
#include <korvo/provision/OperatorPrompts.h>
#include <korvo/provision/Outcome.h>
#include <korvo/provision/OutcomeText.h>

namespace korvo::station {

// A job and what it came to.
using provision::CalibrationNews;
using provision::CalibrationStart;
using provision::Cause;
using provision::Failure;
using provision::JobEnd;
using provision::JobId;
using provision::JobNews;
using provision::Outcome;
using provision::Step;
// The operator's words for them, Chinese and English.
using provision::DescribeEnd;
using provision::DescribeFailure;
using provision::DescribeHolding;
using provision::DescribeStep;
using provision::Words;
// Who answers a job's questions and hears of it.
using Operator = provision::OperatorPrompts;
using Listener = provision::EngineListener;
using provision::ReworkQuestion;
using provision::SnQuestion;
using PreviewFrame = sdk::PreviewFrame;

// A device's waits: the connect wait and the send and receive time-out.
using DeviceWaits = web::HttpTimeouts;
// The window's waits (see DeviceHttpTimeouts); `waitMs` above 0 sets both.
DeviceWaits WaitsOf(int waitMs = 0);

// The device library's start and end around a program's run, and where its
// debug lines go.
using provision::DebugOutput;
using provision::EndLibrary;
using provision::SetDebugOutput;
using provision::StartLibrary;

// The ledger's rows.
using ledger::Attempt;
using ledger::AttemptFilter;
using ledger::Item;
using ledger::Resolution;
using ledger::TakeRange;
using RowOutcome = ledger::Outcome;
template <class T>
using LedgerResult = ledger::LedgerResult<T>;
using ledger::LedgerError;
using ledger::LedgerErrorKind;
using ledger::LedgerStatus;
// Their texts, and the times a filter of them takes.
using ledger::ItemText;
using ledger::kTimeBoundForms;
using ledger::OutcomeFromText;
using ledger::OutcomeText;
using ledger::ParseTimeBound;
using ledger::ResolutionText;
// What a check of the rows found; a shared database's ranges.
using ledger::CheckReport;
using ledger::kRangeReportGaps;
using ledger::RangeReport;
using ledger::SharedRange;
// Where a station keeps its ledger file.
using ledger::kLedgerFileName;
using ledger::LedgerPathBeside;

}  // namespace korvo::station
