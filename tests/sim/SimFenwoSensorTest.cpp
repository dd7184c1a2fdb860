#include "SimCommandLine.h"
#include "SimFenwoSensor.h"

#include "connection/KsChecksums.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using KestroSim::SimCommandLine;
using KestroSim::SimFenwoSensor;

namespace {

TEST(SimFenwoCommandLineTest, PersonalityAndDeviceType)
{
    const auto fenwo = SimCommandLine::Parse({"--personality", "fenwo", "--bind", "127.0.0.2"});
    EXPECT_EQ(fenwo.mPersonality, SimCommandLine::Personality::Fenwo);
    EXPECT_EQ(fenwo.mSettings.mBindAddress, "127.0.0.2");
    EXPECT_FALSE(fenwo.mDeviceType.has_value());
    // Device types 2, 4, 5, 6 and 16 are accepted. Type 3 is refused with the list of accepted
    // types.
    for (uint16_t type : {2, 4, 5, 6, 16}) {
        EXPECT_EQ(SimCommandLine::Parse({"--personality", "fenwo", "--device-type", std::to_string(type)}).mDeviceType,
                  type);
    }
    try {
        SimCommandLine::Parse({"--personality", "fenwo", "--device-type", "3"});
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Invalid value for --device-type: 3 (a Fenwo is 2, 4, 5, 6 or 16)");
    }
}

TEST(SimFenwoSensorTest, EchoMessageLayout)
{
    const std::vector<uint8_t> message = SimFenwoSensor::BuildEchoMessage(7, 3, 1);
    ASSERT_GE(message.size(), 8u);
    EXPECT_EQ(message[0], 3);
    EXPECT_EQ(message[2], 0x20);
    // Bytes 4 to 7 hold the total size, little endian. With the expected layout that comes to 8 +
    // 12 + 4 × 20 + 14 = 114 bytes.
    const uint32_t total = message[4] | (message[5] << 8) | (message[6] << 16) | (message[7] << 24);
    EXPECT_EQ(total, message.size());
    // Header, timestamp element, five value elements of three echoes.
    EXPECT_EQ(message.size(), 8u + (8 + 4) + 4 * (8 + 12) + (8 + 6));
}

// One request with V1 elements over a fresh TCP connection; the answer code.
uint16_t Exchange(uint16_t aPort, const std::vector<uint8_t>& aRequest)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(aPort);
    inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    // A refused connection throws, so the case fails instead of sending on an unconnected socket.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        throw std::runtime_error("connect");
    }
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test process.
    send(fd, aRequest.data(), aRequest.size(), MSG_NOSIGNAL);
    uint8_t header[16];
    size_t received = 0;
    // recv may return only part of the data, so it loops until all sixteen bytes arrive and throws
    // if the peer closes first.
    while (received < sizeof(header)) {
        const ssize_t part = recv(fd, header + received, sizeof(header) - received, 0);
        if (part <= 0) {
            close(fd);
            throw std::runtime_error("no answer");
        }
        received += static_cast<size_t>(part);
    }
    close(fd);
    return static_cast<uint16_t>(header[2] | (header[3] << 8));
}

struct Element
{
    uint16_t mId;
    std::vector<uint8_t> mValue;
};

// The total size is written only after all elements are appended. For one element with a two-byte
// value that is 8 + 8 + 2 = 18.
std::vector<uint8_t> Request(uint16_t aCode, const std::vector<Element>& aElements)
{
    std::vector<uint8_t> bytes = {3, 0, static_cast<uint8_t>(aCode), static_cast<uint8_t>(aCode >> 8), 0, 0, 0, 0};
    for (const Element& element : aElements) {
        const auto size = static_cast<uint32_t>(element.mValue.size());
        const uint8_t header[8] = {static_cast<uint8_t>(element.mId), static_cast<uint8_t>(element.mId >> 8), 1, 0,
                                   static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                   static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
        bytes.insert(bytes.end(), header, header + 8);
        bytes.insert(bytes.end(), element.mValue.begin(), element.mValue.end());
    }
    const auto total = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    }
    return bytes;
}

TEST(SimFenwoSensorTest, FirmwareTransferIsChecked)
{
    const std::vector<uint8_t> image = {0x10, 0x20, 0x30, 0x40, 0x55};
    // The CRC16 of the image travels low byte first. badCrc changes only that low byte.
    const uint16_t crc = KestroConnection::TxComputeCRC16(image.data(), image.size());
    const std::vector<uint8_t> goodCrc = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)};
    const std::vector<uint8_t> badCrc = {static_cast<uint8_t>(crc + 1), static_cast<uint8_t>(crc >> 8)};
    // Type 2 accepts transfer code 1 and type 4 accepts code 3. Type 4 refuses type 2's element
    // ids, and transfer code 4 is refused as well.
    const struct
    {
        const char* what;
        uint16_t deviceType;
        std::vector<Element> elements;
        uint16_t answerCode;
    } cases[] = {
        {"type 2", 2, {{0x0002, goodCrc}, {0x0020, {1}}, {0x0003, image}}, 0},
        {"type 4", 4, {{0x0802, goodCrc}, {0x0820, {3}}, {0x0003, image}}, 0},
        {"wrong CRC", 2, {{0x0002, badCrc}, {0x0020, {1}}, {0x0003, image}}, 1},
        {"type 4 with the ids of type 2", 4, {{0x0002, goodCrc}, {0x0020, {1}}, {0x0003, image}}, 1},
        {"transfer code 4", 2, {{0x0002, goodCrc}, {0x0020, {4}}, {0x0003, image}}, 1},
        {"no image", 2, {{0x0002, goodCrc}, {0x0020, {1}}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimFenwoSensor::Settings settings;
        settings.mBindAddress = "127.0.0.2";
        // Port 0 lets the system choose a port for each fresh sim. GetTcpPort reports the one it
        // chose.
        settings.mConfigurationPort = 0;
        settings.mDataPort = 0;
        settings.mAuxiliaryDataPort = 0;
        settings.mIdentificationPort = 0;
        settings.mDeviceType = c.deviceType;
        SimFenwoSensor sim(settings);
        sim.Start();
        EXPECT_EQ(Exchange(sim.GetEthernetSensor().GetTcpPort(), Request(0x0007, c.elements)), c.answerCode);
        const auto images = sim.GetFirmwareImages();
        // A refused transfer stores no image.
        if (c.answerCode != 0) {
            EXPECT_TRUE(images.empty());
            continue;
        }
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].mImage, image);
        // The stored transfer code is the single byte of the second element.
        EXPECT_EQ(images[0].mTransferCode, c.elements[1].mValue[0]);
        // The image does not stay for the next transfer.
        EXPECT_EQ(Exchange(sim.GetEthernetSensor().GetTcpPort(), Request(0x0007, {c.elements[0], c.elements[1]})),
                  1);
    }
}

} // namespace
