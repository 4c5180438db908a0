// The words for what a job did and why it failed, in Chinese and English, in
// one place for every front end: the window shows both, a command line and
// the records take the English.
#pragma once

#include <string>

#include <korvo/provision/JobNews.h>
#include <korvo/provision/Outcome.h>

namespace korvo::provision {

struct Words {
    std::string zh;
    std::string en;
};

// "logging in to 127.0.0.12:9000", "writing MAC 00:11:22:33:44:57", ...
Words DescribeStep(const JobNews& news);

// The cause of a failure: "no answer from 127.0.0.99:8080 within 5 s",
// "connection refused by 127.0.0.12:80", "login refused: user name or
// password", "the device refused the MAC", ...
Words DescribeFailure(const Failure& failure);

// Why a job ended before it ran its steps, with its cause where there is
// one; empty for kRan and kNothingToDo.
Words DescribeEnd(const Outcome& outcome);

// What the device holds after the press, for the status line: "MAC
// 00:11:22:33:44:57 written, SN refused", "MAC 00:11:22:33:44:57 in doubt
// (the write was cut off)", "nothing written: connection refused by ...".
Words DescribeHolding(const Outcome& outcome);

}  // namespace korvo::provision
