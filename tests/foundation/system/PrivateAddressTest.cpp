/*
 * Checks which address texts IsPrivateAddress classes as private. One parameterised test body
 * compares the answer with the flag stored in each case, and three suites feed it IPv4 text, IPv6
 * text and text that is no complete address. Loopback, link-local and unspecified addresses are
 * expected to be not private, so a true answer means a private-use range and not merely an address
 * that is unreachable from outside.
 */
#include "foundation/system/PrivateAddress.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct AddressCase {
  const char* address;
  bool isPrivate;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.address; }

class PrivateAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(PrivateAddressTest, ClassifiesAddress) {
  EXPECT_EQ(IsPrivateAddress(GetParam().address), GetParam().isPrivate) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Ipv4, PrivateAddressTest,
    ::testing::Values(AddressCase{"10.1.2.3", true}, AddressCase{"10.255.255.255", true},
                      AddressCase{"172.16.0.0", true}, AddressCase{"172.31.255.255", true},
                      AddressCase{"192.168.0.1", true}, AddressCase{"172.15.255.255", false},
                      AddressCase{"172.32.0.1", false}, AddressCase{"192.169.0.1", false},
                      AddressCase{"11.0.0.1", false}, AddressCase{"127.0.0.1", false},
                      AddressCase{"169.254.1.1", false}, AddressCase{"100.64.0.1", false},
                      AddressCase{"8.8.8.8", false}, AddressCase{"0.0.0.0", false}));

INSTANTIATE_TEST_SUITE_P(
    Ipv6, PrivateAddressTest,
    ::testing::Values(AddressCase{"::ffff:192.168.1.1", true}, AddressCase{"::ffff:10.0.0.1", true},
                      AddressCase{"::ffff:8.8.8.8", false}, AddressCase{"::10.0.0.1", true},
                      AddressCase{"::172.20.0.1", true}, AddressCase{"fd12::1", true},
                      AddressCase{"fc00::1", true}, AddressCase{"FDFF:ffff::1", true},
                      AddressCase{"fd12::1%eth0", true}, AddressCase{"fe00::1", false},
                      AddressCase{"fe80::1%eth0", false}, AddressCase{"fe80::1", false},
                      AddressCase{"::1", false}, AddressCase{"::", false},
                      AddressCase{"2001:db8::1", false}, AddressCase{"::ffff:127.0.0.1", false}));

// The whole text must be an address: a leading space, a port or a zone after IPv4 gives false
// although a private address is in it.
INSTANTIATE_TEST_SUITE_P(
    NotAddresses, PrivateAddressTest,
    ::testing::Values(AddressCase{"", false}, AddressCase{"media.example", false},
                      AddressCase{"192.168.1", false}, AddressCase{"192.168.1.1.1", false},
                      AddressCase{"10.0.0.1%eth0", false}, AddressCase{" 10.0.0.1", false},
                      AddressCase{"10.0.0.1:32400", false}, AddressCase{"fd12::1::2", false}));

}  // namespace
