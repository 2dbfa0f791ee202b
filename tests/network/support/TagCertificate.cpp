/*
 * Supplies the reference counting and interface lookup that TagCertificate declares.
 */
#include "TagCertificate.h"

namespace ovtest {

NS_IMPL_ISUPPORTS(TagCertificate, ovICertificate)

}  // namespace ovtest
