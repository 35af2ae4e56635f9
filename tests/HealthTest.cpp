// The health model: status bytes in, conditions out (source, text, classes, NE 107 category), for
// this description in English and German and for a device it does not fit.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostapp/device/Health.h"
#include "hostapp/session/Session.h"
#include "refhost/model/HostModel.h"

namespace kvx {
namespace {

using hostapp::Ne107;

// Command 48's 23 bytes with `value` at `offset`.
std::vector<uint8_t> Additional(size_t offset, uint8_t value) {
    // Every byte except the one at offset is zero; offset must be below 23.
    std::vector<uint8_t> bytes(23, 0);
    bytes[offset] = value;
    return bytes;
}

// One session of the component for the suite, released at its end (the module's objects with it).
class Health : public ::testing::Test {
protected:
    // One session, with every Init member already run, is shared by all tests in the suite. A test
    // that changes a held value must therefore restore it.
    static void SetUpTestSuite() {
        session_ = std::make_unique<hostapp::Session>(KVX_COMPONENT_FILE);
        session_->InitAll();
    }
    static void TearDownTestSuite() { session_.reset(); }
    static hostapp::Session& DescribedSession() { return *session_; }

private:
    static inline std::unique_ptr<hostapp::Session> session_;
};

// mask is the bit within the source byte that raised the first condition. classes are read back
// from the JSON form of that condition.
struct Case {
    const char* what;
    uint8_t deviceStatus;
    std::vector<uint8_t> additional;
    // The first (most severe) condition and the device's category.
    const char* source;
    uint8_t mask;
    const char* text;
    std::vector<std::string> classes;
    Ne107 category;
};

// In each case, device status carries 0x10, the bit that makes the additional bytes count. In the
// hardware case, 0x90 also sets 0x80, and that device status bit ranks ahead of the additional
// byte. In the saturation case, 0x14 adds 0x04, which ranks below the simulation bit. A bit with
// no text in the description is named from its byte and mask, has no classes, and counts as
// maintenance required.
TEST_F(Health, ConditionsOfTheDescription) {
    // clang-format off
    const Case cases[] = {
        {"loop current fixed", 0x08, {}, "device_status", 0x08,
         "Analog output 1 and its digital representation are in fixed mode, and not responsive to input changes", {},
         Ne107::FunctionCheck},
        {"hardware failure", 0x90, Additional(0, 0x01), "device_status", 0x80,
         "Field device has malfunctioned due to a hardware error or failure", {"more"}, Ne107::Failure},
        {"software error", 0x10, Additional(1, 0x10), "xmtr_specific_status_1", 0x10, "TRANSM SW-DAT", {"software"},
         Ne107::Failure},
        {"process", 0x10, Additional(19, 0x04), "xmtr_specific_status_19", 0x04, "FLUID INHOM.", {"process"},
         Ne107::OutOfSpecification},
        {"state, process and correctable: process decides", 0x10, Additional(9, 0x08), "xmtr_specific_status_9", 0x08,
         "FLUIDTEMP. LIM", {"state", "process", "correctable"}, Ne107::OutOfSpecification},
        {"simulation", 0x10, Additional(15, 0x08), "xmtr_specific_status_15", 0x08, "SIM.FREQ.OUT 1",
         {"state", "correctable"}, Ne107::FunctionCheck},
        {"software and state: state decides", 0x10, Additional(18, 0x80), "xmtr_specific_status_18", 0x80,
         "SIM.MEASUR.CH2", {"software", "state"}, Ne107::FunctionCheck},
        {"failed adjustment", 0x10, Additional(20, 0x20), "xmtr_specific_status_20", 0x20, "ZERO ADJ.NOT OK",
         {"event", "correctable"}, Ne107::MaintenanceRequired},
        {"a simulation is more severe than a saturated output", 0x14, Additional(15, 0x08), "xmtr_specific_status_15", 0x08,
         "SIM.FREQ.OUT 1", {"state", "correctable"}, Ne107::FunctionCheck},
        {"a bit the description does not name", 0x10, Additional(12, 0x08), "xmtr_specific_status_12", 0x08,
         "STATUS 12 0x08", {}, Ne107::MaintenanceRequired},
    };
    // clang-format on
    const auto meaning = hostapp::DescribedStatus(DescribedSession(), "en");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 5 is the protocol revision. The later test shows that revision 5 ignores the
        // extended device status byte.
        const auto h = hostapp::AssessHealth(meaning, c.deviceStatus, c.additional, 5, "en");
        ASSERT_FALSE(h.conditions.empty());
        const auto& first = h.conditions.front();
        EXPECT_EQ(first.source, c.source);
        EXPECT_EQ(first.mask, c.mask);
        EXPECT_EQ(first.text, c.text);
        EXPECT_EQ(h.category, c.category);
        EXPECT_EQ(first.category, c.category);
        const auto json = hostapp::HealthJson(h);
        // The JSON must carry the same category key and the first condition's classes.
        EXPECT_EQ(json["category"], hostapp::Ne107Key(c.category));
        EXPECT_EQ(json["conditions"][0]["classes"].get<std::vector<std::string>>(), c.classes);
    }
}

TEST_F(Health, GoodWhenNothingIsSet) {
    const auto meaning = hostapp::DescribedStatus(DescribedSession(), "en");
    const auto h = hostapp::AssessHealth(meaning, 0, Additional(0, 0), 5, "en");
    EXPECT_TRUE(h.conditions.empty());
    // Comparing the whole dump also pins the key order and the empty bit list.
    EXPECT_EQ(hostapp::HealthJson(h).dump(),
              R"({"category":"good","device_status":{"value":0,"bits":[]},"conditions":[]})");
    // Configuration changed and cold start are notes, not faults.
    EXPECT_EQ(hostapp::AssessHealth(meaning, 0x60, {}, 5, "en").category, Ne107::Good);
}

TEST_F(Health, FromTheValuesTheSessionHolds) {
    auto& session = DescribedSession();
    const auto meaning = hostapp::DescribedStatus(session, "en");
    // The held value is cleared again before any assertion can stop the test, so other tests in
    // the shared session never see it.
    session.host().setValue("xmtr_specific_status_3", Variant::i2(0x80));
    const auto held = hostapp::AdditionalStatusHeld(session, meaning);
    session.host().setValue("xmtr_specific_status_3", Variant());
    ASSERT_EQ(held.size(), 23u);
    const auto h = hostapp::AssessHealth(meaning, 0x10, held, 5, "en");
    // Two conditions result: the device status bit 0x10 and byte 3's 0x80. The device-specific
    // condition ranks first.
    ASSERT_EQ(h.conditions.size(), 2u);
    EXPECT_EQ(h.conditions[0].source, "xmtr_specific_status_3");
    EXPECT_EQ(h.conditions[0].text, "SAVE XMT-MEM");
    EXPECT_EQ(h.category, Ne107::FunctionCheck);
}

TEST_F(Health, GermanTextsWhereTheDescriptionHasThem) {
    const auto meaning = hostapp::DescribedStatus(DescribedSession(), "de");
    // 0x18 sets the more-status and fixed-output bits, and byte 0's 0x01 adds a third condition.
    const auto h = hostapp::AssessHealth(meaning, 0x18, Additional(0, 0x01), 5, "de");
    ASSERT_EQ(h.conditions.size(), 3u);
    // The device status bits in German; the device-specific bits have English texts only.
    EXPECT_EQ(h.deviceStatusBits, (std::vector<std::string>{
                                      "Feldgerät hat mehr Statusinformationen",
                                      "Analogausgang 1 und der digitale Wert sind auf Festwert, keine Uebereinstimmung "
                                      "mit Eingangswert"}));
    EXPECT_EQ(h.conditions[0].text, "CRITICAL FAIL");
    EXPECT_EQ(hostapp::Ne107Name(h.category, "de"), "Ausfall");
}

TEST_F(Health, ForeignDeviceStandardAndExtendedBitsOnly) {
    const auto meaning = hostapp::StandardStatus("de");
    // A HART 7 reply to command 48: byte 6 is the extended device status (0x08 failure, 0x01
    // maintenance required); the device-specific bytes mean nothing here.
    const std::vector<uint8_t> reply = {0xFF, 0xFF, 0, 0, 0, 0, 0x09, 0, 0};
    const auto h = hostapp::AssessHealth(meaning, 0x11, reply, 7, "de");
    ASSERT_EQ(h.conditions.size(), 4u);
    EXPECT_EQ(h.category, Ne107::Failure);
    EXPECT_EQ(h.conditions[0].source, "extended_device_status");
    EXPECT_EQ(h.conditions[0].text, "Ausfall");
    EXPECT_EQ(h.conditions[1].text, "Hauptvariable außerhalb der Grenzen");
    EXPECT_EQ(h.conditions[1].category, Ne107::OutOfSpecification);
    EXPECT_EQ(h.conditions[2].text, "Wartungsbedarf");
    EXPECT_EQ(h.conditions[3].text, "Weitere Statusinformationen verfügbar");
    // A HART 5 reply has no extended device status.
    EXPECT_EQ(hostapp::AssessHealth(meaning, 0x10, reply, 5, "de").category, Ne107::Good);
}

}  // namespace
}  // namespace kvx
