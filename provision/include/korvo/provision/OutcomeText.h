// The words for what a job did and why it failed, in Chinese and English, in
// one place for every front end: the window shows both, a command line and
// the records take the English.
#pragma once

#include <string>

#include <korvo/core/CauseWords.h>
#include <korvo/provision/JobNews.h>
#include <korvo/provision/Outcome.h>

namespace korvo::provision {

using Words = korvo::Words;

// "logging in to 127.0.0.12:9000", "writing MAC 00:11:22:33:44:57", ...
Words DescribeStep(const JobNews& news);

// The cause of a failure, from the one table of core's DescribeFault.
inline Words DescribeFailure(const Failure& failure) { return DescribeFault(failure); }

// Why a job ended before it ran its steps, with its cause where there is
// one; empty for kRan and kNothingToDo.
Words DescribeEnd(const Outcome& outcome);

// What the device holds after the press, for the status line: "MAC
// 00:11:22:33:44:57 written, SN refused", "MAC 00:11:22:33:44:57 in doubt
// (the write was cut off)", "nothing written: connection refused by ...".
Words DescribeHolding(const Outcome& outcome);

}  // namespace korvo::provision
