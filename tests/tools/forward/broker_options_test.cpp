// The broker URL, the settings file with its password, and the forwarding options' sizes.
#include "forward_options.h"
#include "mqtt_settings.h"
#include "mqtt_url.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace {

using recvdev_test::TempDir;

TEST(MqttUrlTest, TakesTheFormsUsersWriteAndRefusesTheRestWithAReason) {
  struct Case {
    const char* url;
    const char* parsed;  // MqttUrl::Text(), or nullptr when refused
    const char* reason;  // part of the error when refused
  };
  const Case cases[] = {
      {"mqtt://127.0.0.1:1883/pager", "mqtt://127.0.0.1:1883/pager", nullptr},
      {"mqtt://broker.example/site/rx1", "mqtt://broker.example:1883/site/rx1", nullptr},
      {"mqtts://gateway@broker.example/pager", "mqtts://gateway@broker.example:8883/pager", nullptr},
      {"mqtt://me%40site@[::1]:9000/p", "mqtt://me@site@[::1]:9000/p", nullptr},
      {"mqtt://user:secret@host:1883/p", nullptr, "must not carry a password"},
      {"http://host:1883/p", nullptr, "must start with mqtt:// or mqtts://"},
      {"mqtt://host:1883", nullptr, "needs a topic prefix"},
      {"mqtt://host:1883/", nullptr, "needs a topic prefix"},
      {"mqtt://host:1883/a/#", nullptr, "without + or #"},
      {"mqtt://host:1883/a//b", nullptr, "separated by single '/'"},
      {"mqtt://host:0/p", nullptr, "port must be 1 to 65535"},
      {"mqtt://host:70000/p", nullptr, "port must be 1 to 65535"},
      {"mqtt://host:/p", nullptr, "port must be 1 to 65535"},
      {"mqtt://:1883/p", nullptr, "has no host"},
      {"mqtt://[::1/p", nullptr, "unclosed '['"},
      {"mqtt://%zz@host/p", nullptr, "bad user name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string error;
    const std::optional<forward::MqttUrl> url = forward::ParseMqttUrl(c.url, error);
    if (c.parsed != nullptr) {
      ASSERT_TRUE(url) << error;
      EXPECT_EQ(url->Text(), c.parsed);
    } else {
      EXPECT_FALSE(url);
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
      EXPECT_EQ(error.find("secret"), std::string::npos) << "the error repeats the password: " << error;
    }
  }
}

TEST(MqttUrlTest, EachSourceHasATopicOfItsOwnBelowThePrefix) {
  EXPECT_EQ(forward::SourceSubtopic(4660, 0), "4660");
  EXPECT_EQ(forward::SourceSubtopic(4660, 7), "4660-7");
  EXPECT_EQ(forward::SourceSubtopic(0, 7), "0-7");
}

class MqttSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {forward::kPasswordVariable, forward::kCaFileVariable, forward::kCertFileVariable,
                             forward::kKeyFileVariable}) {
      ::unsetenv(name);
    }
  }
  void TearDown() override { SetUp(); }

  std::string Write(const std::string& text, mode_t mode) {
    const std::string path = m_dir.Path("broker.conf");
    recvdev_test::WriteAll(path, text);
    ::chmod(path.c_str(), mode);
    return path;
  }

  TempDir m_dir;
};

TEST_F(MqttSettingsTest, ReadsEveryKeyFromAFileOnlyItsOwnerCanRead) {
  const std::string path = Write(
      "# the gateway's account\n\n  password = s3cr#t = x \n"
      "ca_file=/etc/ca.pem\ncert_file = /etc/me.pem\r\nkey_file = /etc/me.key\n", 0600);
  std::string error;
  const std::optional<forward::MqttSettings> settings = forward::LoadMqttSettings(path.c_str(), error);
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(settings->password, "s3cr#t = x");
  EXPECT_EQ(settings->ca_file, "/etc/ca.pem");
  EXPECT_EQ(settings->cert_file, "/etc/me.pem");
  EXPECT_EQ(settings->key_file, "/etc/me.key");
}

TEST_F(MqttSettingsTest, RefusesWhatItCannotTrustAndNeverRepeatsAValue) {
  struct Case {
    const char* text;
    mode_t mode;
    const char* reason;
  };
  const Case cases[] = {
      {"password = hunter2\n", 0644, "other users may read it (mode 0644): chmod 600"},
      {"password = hunter2\n", 0640, "(mode 0640)"},
      {"password = hunter2\n", 0604, "(mode 0604)"},
      {"passwd = hunter2\n", 0600, "broker.conf:1: unknown key 'passwd'"},
      {"# x\nhunter2\n", 0600, "broker.conf:2: expected 'key = value'"},
      {"password = hunter2\ncert_file = /etc/me.pem\n", 0600, "needs its key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string path = Write(c.text, c.mode);
    std::string error;
    EXPECT_FALSE(forward::LoadMqttSettings(path.c_str(), error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(forward::LoadMqttSettings(m_dir.Path("missing.conf").c_str(), error));
  EXPECT_NE(error.find("cannot open the settings file"), std::string::npos) << error;
}

TEST_F(MqttSettingsTest, TheEnvironmentFillsWhatTheFileLeavesOut) {
  ::setenv(forward::kPasswordVariable, "from-env", 1);
  ::setenv(forward::kCaFileVariable, "/env/ca.pem", 1);
  std::string error;
  std::optional<forward::MqttSettings> settings = forward::LoadMqttSettings(nullptr, error);
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(settings->password, "from-env");
  EXPECT_EQ(settings->ca_file, "/env/ca.pem");

  settings = forward::LoadMqttSettings(Write("password = from-file\n", 0400).c_str(), error);
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(settings->password, "from-file");
  EXPECT_EQ(settings->ca_file, "/env/ca.pem");
}

TEST(ForwardOptionsTest, SizesTakeBinaryUnits) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> size;
  };
  const Case cases[] = {{"65536", 65536}, {"64K", 64u << 10}, {"64M", 64ull << 20}, {"2G", 2ull << 30},
                        {"2g", 2ull << 30}, {"", std::nullopt}, {"M", std::nullopt}, {"-1", std::nullopt},
                        {"10T", std::nullopt}, {"99999999999G", std::nullopt}, {"1.5M", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(forward::ParseSize(c.text), c.size);
  }
}

TEST(ForwardOptionsTest, TheSpoolGoesWithTheBrokerAndDefaultsBelowTheStateDirectory) {
  forward::ForwardOptions options;
  options.spool_given = true;
  std::string error;
  EXPECT_FALSE(forward::FinishForwardOptions(options, error));
  EXPECT_NE(error.find("go with --mqtt"), std::string::npos) << error;

  options = {};
  options.mqtt = forward::ParseMqttUrl("mqtt://h:1/p", error);
  ::setenv("XDG_STATE_HOME", "/state", 1);
  ASSERT_TRUE(forward::FinishForwardOptions(options, error)) << error;
  EXPECT_EQ(options.spool_dir, "/state/recvdev/spool");

  options.spool_dir.clear();
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", "/home/u", 1);
  ASSERT_TRUE(forward::FinishForwardOptions(options, error)) << error;
  EXPECT_EQ(options.spool_dir, "/home/u/.local/state/recvdev/spool");
}

}  // namespace
