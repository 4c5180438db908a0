/*
 * Builds the Basic credential value from user and password in the device charset, joined by a
 * colon and Base64-encoded.
 */
#include <korvo/web/BasicCredentials.h>

#include <korvo/web/Base64.h>
#include <korvo/web/TextConversion.h>

namespace korvo::web {

std::string MakeBasicCredentials(std::u16string_view user, std::u16string_view password) {
    return Base64Encode(WideToAnsi(user, kDeviceCharset) + ':' + WideToAnsi(password, kDeviceCharset));
}

}  // namespace korvo::web
