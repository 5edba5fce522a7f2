#pragma once

#include <QString>

namespace vornakel {

class UserDefaults;

// How a camera backend writes the GUID it keeps.
enum class ClientGuidForm {
    hex,  // 32 hexadecimal digits
    uuid, // UUID text in capitals, "4D454930-…"
};

// The GUID this computer introduces itself to cameras with, kept in `defaults` under `key`: the text there when
// it reads as a GUID of that form, otherwise a new random one, kept from then on. The user defaults belong to the
// main thread: call it there, where the cameras are made, and hand the answer to them.
QString keptClientGuid(UserDefaults& defaults, const QString& key, ClientGuidForm form);

} // namespace vornakel
