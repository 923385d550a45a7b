/*
 * Keeps secret items in the desktop's Secret Service through libsecret's blocking calls, which
 * hold the calling thread until the keyring answers. Reading, writing and erasing share one
 * course: connect, build the table of service name and account that identifies the item, make the
 * call, release what was allocated. A GError from any of these steps is turned into the error text
 * of the result.
 */
#include "platform/keychain.hpp"

#include <libsecret/secret.h>

namespace vorn {

namespace {

// Items are found by their two attributes alone, whatever schema wrote them.
const SecretSchema item_schema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

// Takes over the error and frees it, so the caller must not touch it afterwards; a null error
// gives a fixed text.
std::string take_message(GError* error) {
  std::string message = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

class LibsecretItems final : public SecretItems {
 public:
  explicit LibsecretItems(std::string service) : service_(std::move(service)) {}

  std::expected<std::optional<std::string>, std::string> read(const std::string& account) override {
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    GError* error = nullptr;
    GHashTable* attributes = attributes_for(account);
    SecretValue* value = secret_service_lookup_sync(*service, &item_schema, attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    // Tested before the value, because a null value without an error means that there is no such
    // item.
    if (error) {
      if (value) secret_value_unref(value);
      return std::unexpected(take_message(error));
    }
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> text;
    // With an explicit length, a NUL byte fails the validation instead of cutting the text short.
    // Text that fails leaves the result empty, which the caller cannot tell from a missing item.
    if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) text = std::string(bytes, length);
    secret_value_unref(value);
    return text;
  }

  std::expected<void, std::string> write(const std::string& account, const std::string& text) override {
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    GError* error = nullptr;
    GHashTable* attributes = attributes_for(account);
    SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    std::string label = service_ + " (" + account + ")";
    gboolean stored = secret_service_store_sync(*service, &item_schema, attributes, SECRET_COLLECTION_DEFAULT,
                                                label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (!stored) return std::unexpected(take_message(error));
    return {};
  }

  std::expected<void, std::string> erase(const std::string& account) override {
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    GError* error = nullptr;
    GHashTable* attributes = attributes_for(account);
    // The returned flag is left unused: it is also false when nothing matched, which counts as
    // done here, so the error alone decides.
    secret_service_clear_sync(*service, &item_schema, attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) return std::unexpected(take_message(error));
    return {};
  }

 private:
  // The Secret Service itself (never libsecret's file backend); the connection is shared and kept.
  std::expected<SecretService*, std::string> connect() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) return std::unexpected(take_message(error));
    g_object_unref(service);  // libsecret keeps its shared instance alive
    // The pointer is borrowed: callers use it for their call and must not unref it.
    return service;
  }

  GHashTable* attributes_for(const std::string& account) {
    // The table frees its keys and values with g_free, so even the literals go in as g_strdup
    // copies; the caller unrefs the table.
    GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(attributes, g_strdup("service"), g_strdup(service_.c_str()));
    g_hash_table_insert(attributes, g_strdup("account"), g_strdup(account.c_str()));
    return attributes;
  }

  std::string service_;
};

}  // namespace

std::shared_ptr<SecretItems> system_keychain(std::string service) {
  return std::make_shared<LibsecretItems>(std::move(service));
}

}  // namespace vorn
