// Why an HTTP exchange failed: one kind per cause, and the place and wait it
// concerned, so that an operator can be told "no answer from 10.0.0.9:80
// within 4 s" instead of "the request failed".
#pragma once

#include <string>

#include <korvo/core/Cause.h>

namespace korvo::web {

enum class HttpError {
    // Not sent: the URL is not http, a part of it was cut, its port is not
    // 1..65535, its host is empty, the path or the credentials hold a CR or
    // LF, or the body length is negative (or the URL is null).
    kBadUrl,
    // Not sent: the credentials or the whole request text is over its limit.
    kTooLong,
    // The host name did not resolve to an IPv4 address.
    kNameNotResolved,
    // The host answered the connect with a refusal (nothing listens there).
    kConnectionRefused,
    // The connect did not finish within the connect wait, or sending the
    // request did not finish within the send time-out. A silent peer after
    // the request went out is not this kind: the exchange succeeds with
    // whatever came, possibly nothing.
    kTimedOut,
    // The cancel signal fired before or during the exchange.
    kCancelled,
    // Not produced by CHttpRequest: its framing gives back a response whose
    // header never ended or whose body was cut short as it came, because
    // devices in the field answer so. For a caller that judges the response
    // and finds no answer it can read in it.
    kBadFraming,
    // The response header passed 64 KiB or the body 16 MiB.
    kTooLarge,
    // Any other failure of the socket; HttpFailure::m_nErrno says which.
    kConnectionFailed,
};

// One failed exchange. Every field but the kind may be empty or 0 when it
// does not apply (the host of a null URL, the wait of a refusal).
struct HttpFailure {
    HttpError m_kind = HttpError::kConnectionFailed;
    std::string m_strHost;  // as the URL wrote it, without the port
    int m_nPort = 0;
    int m_nWaitMs = 0;      // kTimedOut: the wait that ran out
    int m_nErrno = 0;       // kConnectionFailed: the system's error number
};

// One short English line for the operator, without a full stop, such as
// "connection refused by 127.0.0.12:80", "name not resolved: foo" or
// "no answer from 127.0.0.99:8080 within 5 s".
std::string DescribeHttpError(const HttpFailure& failure);

// The program's cause for a failed exchange: kBadUrl and kTooLong are
// kBadRequest, kBadFraming and kTooLarge kWrongDeviceType (what answered is
// not a web server this client can read), kConnectionFailed kOther.
korvo::Cause CauseOf(const HttpFailure& failure);

}  // namespace korvo::web
