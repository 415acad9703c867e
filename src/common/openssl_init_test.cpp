#include "common/openssl_init.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/temp_dir.h"

namespace qor::crypto {
namespace {

// A configuration that OpenSSL cannot load: with diagnostics on, reading it
// makes every digest fail. Each test runs in a process of its own, so
// nothing has set OpenSSL up before.
TEST(OpensslInit, TheConfigurationFileIsNotRead) {
  testutil::TempDir dir;
  const auto conf = dir.path() / "broken.cnf";
  testutil::write_file(conf,
                       "config_diagnostics = 1\n"
                       "openssl_conf = qor_test\n"
                       "[qor_test]\n"
                       "providers = qor_providers\n"
                       "[qor_providers]\n"
                       "qor_missing = qor_missing_section\n"
                       "[qor_missing_section]\n"
                       "module = /nonexistent/qor-missing.so\n"
                       "activate = 1\n");
  testutil::ScopedEnv env;
  env.set("OPENSSL_CONF", conf.string());

  openssl_init();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest("a", 1, digest, &len, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(len, 32u);
}

}  // namespace
}  // namespace qor::crypto
