#include "postgres/PgUserStore.h"

#include <stdexcept>
#include <utility>

#include "accounts/PasswordHasher.h"
#include "postgres/PgNames.h"
#include "postgres/PgTransaction.h"
#include "postgres/PgUserRows.h"

namespace corvith {
namespace {

// The check in the insert itself (with the schema's rule for the unique name key: ASCII letters folded),
// so that a refused name takes no number from the sequence; the unique key refuses another appliance's
// insert of the name under way at the same moment.
constexpr const char* kCreate =
    "INSERT INTO users (username, password_hash, role, created_utc) SELECT $1, $2, $3, $4::timestamptz "
    "WHERE NOT EXISTS (SELECT 1 FROM users WHERE username_key = "
    "translate($1, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')) "
    "ON CONFLICT (username_key) DO NOTHING";
// Each ends the row's sessions ($2) when it changes what they were granted under.
constexpr const char* kDisable =
    "UPDATE users SET enabled = false, "
    "sessions_valid_from_utc = CASE WHEN enabled THEN $2::timestamptz ELSE sessions_valid_from_utc END WHERE id = $1";
constexpr const char* kSetRole =
    "UPDATE users SET role = $3, "
    "sessions_valid_from_utc = CASE WHEN role <> $3 THEN $2::timestamptz ELSE sessions_valid_from_utc END "
    "WHERE id = $1";

// A text parameter cannot carry a zero byte, so no stored name holds one.
bool Storable(const std::string& name) { return name.find('\0') == std::string::npos; }

std::string Id(std::int64_t id) { return std::to_string(id); }

}  // namespace

PgUserStore::PgUserStore(PgDatabase& database, std::string connectionString, StopSignal& stop, const Clock& clock,
                         NotificationListener::Options listening)
    : database_(database),
      connectionString_(std::move(connectionString)),
      stop_(stop),
      clock_(clock),
      listening_(listening) {}

PgUserStore::~PgUserStore() { SetChangedElsewhere({}); }

bool PgUserStore::HasUsers() const {
  return database_.RunForStore(
      [](PgConnection& connection) { return connection.Exec("SELECT EXISTS (SELECT 1 FROM users)").Bool(0, 0); });
}

bool PgUserStore::CreateUser(const OptionalText& username, const OptionalText& password, std::string_view role) {
  const std::string& name = Required(username, "user name");
  if (!Storable(name)) throw std::invalid_argument("The user name must not hold a zero byte.");
  // Hashed before a session is taken: bcrypt takes a noticeable fraction of a second.
  const std::string hash = PasswordHasher::Hash(Required(password, "password"));
  return Update(kCreate, {name, hash, std::string(role), PgUserRows::Time(clock_.UtcNow())});
}

bool PgUserStore::CreateFirstUser(const OptionalText& username, const OptionalText& password) {
  const std::string& name = Required(username, "user name");
  if (!Storable(name)) throw std::invalid_argument("The user name must not hold a zero byte.");
  const std::string hash = PasswordHasher::Hash(Required(password, "password"));
  return database_.RunForStore([&](PgConnection& connection) {
    PgTransaction transaction(connection);
    // Appliances setting up at once: the second waits here, then finds the first one's user.
    connection.Exec("LOCK TABLE users IN SHARE ROW EXCLUSIVE MODE");
    const bool created = connection
                             .Exec("INSERT INTO users (username, password_hash, role, created_utc) "
                                   "SELECT $1, $2, $3, $4::timestamptz WHERE NOT EXISTS (SELECT 1 FROM users)",
                                   {name, hash, std::string(kRoleSuperAdmin), Now()})
                             .AffectedRows() > 0;
    transaction.Commit();
    return created;
  });
}

std::optional<AuthUser> PgUserStore::GetUser(const OptionalText& username) const {
  const std::string& name = Required(username, "user name");
  if (!Storable(name)) return std::nullopt;
  return database_.RunForStore([&](PgConnection& connection) -> std::optional<AuthUser> {
    const auto result = connection.Exec(std::string(PgUserRows::kSelect) + " WHERE username = $1", {name});
    if (result.Rows() == 0) return std::nullopt;
    return PgUserRows::Read(result, 0);
  });
}

std::optional<AuthUser> PgUserStore::ValidateCredentials(const OptionalText& username,
                                                         const OptionalText& password) const {
  return CheckPassword(GetUser(username), password);
}

void PgUserStore::UpdateLastLogin(std::int64_t id) {
  Update("UPDATE users SET last_login_utc = $2::timestamptz WHERE id = $1", {Id(id), Now()});
}

void PgUserStore::EndSessions(const std::string& username) {
  if (!Storable(username)) return;
  Update("UPDATE users SET sessions_valid_from_utc = $2::timestamptz WHERE username = $1", {username, Now()});
}

bool PgUserStore::DisableUser(std::int64_t id) {
  return ChangeUnlessLastSuperAdmin(id, kDisable, {Id(id), Now()}) == Guarded::Changed;
}

bool PgUserStore::EnableUser(std::int64_t id) {
  return Update("UPDATE users SET enabled = true WHERE id = $1", {Id(id)});
}

bool PgUserStore::PromoteToSuperAdmin(std::int64_t id) {
  return Update(kSetRole, {Id(id), Now(), std::string(kRoleSuperAdmin)});
}

bool PgUserStore::DemoteToAdmin(std::int64_t id) {
  return ChangeUnlessLastSuperAdmin(id, kSetRole, {Id(id), Now(), std::string(kRoleAdmin)}) == Guarded::Changed;
}

bool PgUserStore::ResetPassword(std::int64_t id, const OptionalText& newPassword) {
  const std::string hash = PasswordHasher::Hash(Required(newPassword, "password"));
  return Update("UPDATE users SET password_hash = $3, sessions_valid_from_utc = $2::timestamptz WHERE id = $1",
                {Id(id), Now(), hash});
}

UserStore::Removal PgUserStore::DeleteUser(std::int64_t id) {
  switch (ChangeUnlessLastSuperAdmin(id, "DELETE FROM users WHERE id = $1", {Id(id)})) {
    case Guarded::Changed: return Removal::Removed;
    case Guarded::NoSuchUser: return Removal::NoSuchUser;
    case Guarded::LastSuperAdmin: break;
  }
  return Removal::LastSuperAdmin;
}

std::vector<AuthUser> PgUserStore::GetUsers() const {
  return database_.RunForStore([](PgConnection& connection) {
    const auto result = connection.Exec(std::string(PgUserRows::kSelect) + " ORDER BY username COLLATE \"C\"");
    std::vector<AuthUser> users;
    users.reserve(static_cast<std::size_t>(result.Rows()));
    for (int row = 0; row < result.Rows(); ++row) users.push_back(PgUserRows::Read(result, row));
    return users;
  });
}

void PgUserStore::SetChangedElsewhere(std::function<void()> changed) {
  const bool listen = static_cast<bool>(changed);
  {
    // Waits for a call under way, so that none is once this returns.
    std::lock_guard guard(changedMutex_);
    changed_ = std::move(changed);
  }
  std::unique_ptr<NotificationListener> ending;
  {
    std::lock_guard guard(listenerMutex_);
    if (!listen) {
      ending = std::move(listener_);
    } else if (!listener_) {
      listener_ = std::make_unique<NotificationListener>(
          connectionString_, std::vector<std::string>{PgNames::kUsersChannel},
          NotificationListener::Handlers{.Notification = [this](const PgNotification&) { ReportChange(); },
                                         .Resynchronise = [this] { ReportChange(); }},
          stop_, listening_);
    }
  }
  // Joined outside the lock: the listener's thread may be in ReportChange.
  ending.reset();
}

PgUserStore::Guarded PgUserStore::ChangeUnlessLastSuperAdmin(std::int64_t id, std::string_view update,
                                                             const std::vector<PgParam>& params) {
  return database_.RunForStore([&](PgConnection& connection) {
    PgTransaction transaction(connection);
    // Locked in id order, so that two such changes never wait on each other in a circle. One that
    // waited reads the rows again as the other left them: a SuperAdmin it took away no longer counts.
    const auto superAdmins = connection.Exec(
        "SELECT id FROM users WHERE role = $1 AND enabled ORDER BY id FOR UPDATE", {std::string(kRoleSuperAdmin)});
    bool target = false;
    for (int row = 0; row < superAdmins.Rows(); ++row) target = target || superAdmins.Int64(row, 0) == id;
    if (target && superAdmins.Rows() <= 1) return Guarded::LastSuperAdmin;
    const bool changed = connection.Exec(update, params).AffectedRows() > 0;
    transaction.Commit();
    return changed ? Guarded::Changed : Guarded::NoSuchUser;
  });
}

bool PgUserStore::Update(std::string_view update, const std::vector<PgParam>& params) {
  return database_.RunForStore(
      [&](PgConnection& connection) { return connection.Exec(update, params).AffectedRows() > 0; });
}

std::string PgUserStore::Now() const { return PgUserRows::Time(clock_.UtcNow()); }

void PgUserStore::ReportChange() {
  std::lock_guard guard(changedMutex_);
  if (changed_) changed_();
}

}  // namespace corvith
