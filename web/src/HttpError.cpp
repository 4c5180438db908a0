/*
 * Turns an HttpFailure into a one-line message and into a broader korvo::Cause. Both functions
 * switch on the failure kind. kConnectionFailed leaves the switch, and the code after it reports
 * the saved errno's text or kOther.
 */
#include <korvo/web/HttpError.h>

#include <system_error>

namespace korvo::web {

namespace {

// Whole seconds as the operator set them ("5 s"), anything finer in ms.
std::string WaitText(int ms) {
    // For example, 5000 gives "5 s" and 1500 gives "1500 ms".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

std::string DescribeHttpError(const HttpFailure& failure) {
    // Most messages name the host and port; an unresolved name shows the host alone.
    const std::string where = failure.m_strHost + ":" + std::to_string(failure.m_nPort);
    switch (failure.m_kind) {
        case HttpError::kBadUrl:
            return "not a usable http URL";
        case HttpError::kTooLong:
            return "request over the length limit";
        case HttpError::kNameNotResolved:
            return "name not resolved: " + failure.m_strHost;
        case HttpError::kConnectionRefused:
            return "connection refused by " + where;
        case HttpError::kTimedOut:
            // The wait is the one saved with the failure, which may be the connect wait or the I/O
            // time-out.
            return "no answer from " + where + " within " + WaitText(failure.m_nWaitMs);
        case HttpError::kCancelled:
            return "request to " + where + " cancelled";
        case HttpError::kBadFraming:
            return "unreadable answer from " + where;
        case HttpError::kTooLarge:
            return "answer from " + where + " over the size limit";
        case HttpError::kConnectionFailed:
            // The errno text after the switch describes this case.
            break;
    }
    // generic_category's text is strerror's, without its shared buffer.
    return "connection to " + where + " failed: " + std::generic_category().message(failure.m_nErrno);
}

korvo::Cause CauseOf(const HttpFailure& failure) {
    switch (failure.m_kind) {
    case HttpError::kBadUrl:
    case HttpError::kTooLong:
        return korvo::Cause::kBadRequest;
    case HttpError::kNameNotResolved:
        return korvo::Cause::kNameNotResolved;
    case HttpError::kConnectionRefused:
        return korvo::Cause::kConnectionRefused;
    case HttpError::kTimedOut:
        return korvo::Cause::kNoAnswer;
    case HttpError::kCancelled:
        return korvo::Cause::kCancelled;
    case HttpError::kBadFraming:
    case HttpError::kTooLarge:
        // An unreadable or oversized answer counts as the wrong kind of device.
        return korvo::Cause::kWrongDeviceType;
    case HttpError::kConnectionFailed:
        break;
    }
    // Reached by kConnectionFailed and by any value that no case lists.
    return korvo::Cause::kOther;
}

}  // namespace korvo::web
