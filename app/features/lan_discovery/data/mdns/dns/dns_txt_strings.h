#pragma once

#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"

#include <QByteArray>
#include <QList>

namespace tovrin {

// A TXT record's strings read as attributes, with the count of strings that were not "key=value".
struct DnsTxtAttributes {
    MdnsAttributeMap attributes;
    int droppedEntries = 0;
};

// "key=value" in UTF-8, one string per attribute, in order.
QList<QByteArray> txtStringsFromAttributes(const MdnsTxtAttributes& attributes);

// A string without "=" or with an empty key is dropped (and counted); of a repeated key the first
// stands. Empty strings (the empty record) are skipped silently.
DnsTxtAttributes attributesFromTxtStrings(const QList<QByteArray>& strings);

} // namespace tovrin
