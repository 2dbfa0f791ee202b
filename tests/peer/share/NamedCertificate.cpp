/*
 * Supplies the reference counting and interface lookup for the class in the header.
 */
#include "NamedCertificate.h"

namespace sharetest {

NS_IMPL_ISUPPORTS(NamedCertificate, ovICertificate)

}  // namespace sharetest
