-- The shared state of the appliances on one database: the federation's identity and settings, its
-- authorised shards, the live registry, the console's users and the player history.
--
-- Times are timestamptz, which keeps microseconds: the key store's seventh fraction digit (a tenth of
-- a microsecond) is cut off on the way in. Ids that the appliance compares ignoring case are stored
-- twice: as first spelt, and as the key the comparison uses.

-- Raises a notification on the channel TG_ARGV[0] whose payload is the changed row's column
-- TG_ARGV[1]: an id, never a secret.
CREATE FUNCTION corvith_notify_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify(TG_ARGV[0],
                    coalesce(CASE WHEN TG_OP = 'DELETE' THEN to_jsonb(OLD) ELSE to_jsonb(NEW) END ->> TG_ARGV[1], ''));
  RETURN NULL;
END
$$;

-- Counts a row's changes, so that a writer can change a row only as it read it (no lost writes).
CREATE FUNCTION corvith_next_revision() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.revision := OLD.revision + 1;
  RETURN NEW;
END
$$;

-- The appliance's identity and settings, the first-run setup token and the session-sealing key: one row.
CREATE TABLE appliance (
  singleton boolean PRIMARY KEY DEFAULT true CHECK (singleton),
  appliance_id text,
  appliance_name text,
  description text,
  website text,
  discord text,
  publish_directory boolean NOT NULL DEFAULT false,
  last_updated_utc timestamptz NOT NULL,
  public_host text,
  -- The one-time token that guards creation of the first user; NULL when there is none.
  setup_token text,
  -- The random key that seals the console's session tickets (AES-256).
  session_key bytea NOT NULL CHECK (octet_length(session_key) = 32),
  revision bigint NOT NULL DEFAULT 1
);
CREATE TRIGGER appliance_revision BEFORE UPDATE ON appliance
  FOR EACH ROW EXECUTE FUNCTION corvith_next_revision();
CREATE TRIGGER appliance_changed AFTER INSERT OR UPDATE OR DELETE ON appliance
  FOR EACH ROW EXECUTE FUNCTION corvith_notify_change('corvith_appliance', 'appliance_id');

-- The authorised shards: credentials and what the directory shows. A shard's last heartbeat, load and
-- players are its row in live_shards.
CREATE TABLE shards (
  id text NOT NULL,
  -- The id in upper case as the appliance folds it (Unicode-aware, which the server's upper() is only
  -- under some locales): ids are unique ignoring case.
  id_key text PRIMARY KEY,
  -- Lists keep the order in which shards were added; a shard that is replaced keeps its place.
  position bigint GENERATED ALWAYS AS IDENTITY UNIQUE,
  shard_name text,
  description text,
  website text,
  discord text,
  era text,
  ruleset text,
  publish_directory boolean NOT NULL DEFAULT true,
  secret_key text,
  emulator_type text,
  public_ip text,
  login_port integer NOT NULL DEFAULT 2593,
  game_port integer NOT NULL DEFAULT 2593,
  enabled boolean NOT NULL DEFAULT true,
  revision bigint NOT NULL DEFAULT 1
);
CREATE TRIGGER shards_revision BEFORE UPDATE ON shards
  FOR EACH ROW EXECUTE FUNCTION corvith_next_revision();
CREATE TRIGGER shards_changed AFTER INSERT OR UPDATE OR DELETE ON shards
  FOR EACH ROW EXECUTE FUNCTION corvith_notify_change('corvith_shards', 'id');

-- The live registry: each shard's last accepted frame, when, and by which appliance. Not tied to
-- shards: without a required credential, shards that have none go live too.
CREATE TABLE live_shards (
  shard_id text NOT NULL,
  shard_id_key text PRIMARY KEY,
  shard_name text NOT NULL,
  public_ip text NOT NULL,
  login_port integer NOT NULL,
  game_port integer NOT NULL,
  load_percent smallint NOT NULL CHECK (load_percent BETWEEN 0 AND 255),
  current_players integer NOT NULL CHECK (current_players BETWEEN 0 AND 65535),
  time_zone smallint NOT NULL CHECK (time_zone BETWEEN 0 AND 255),
  is_federated boolean NOT NULL,
  frame_form text NOT NULL CHECK (frame_form IN ('legacy', 'signed')),
  accepted_utc timestamptz NOT NULL,
  -- The name of the appliance process that accepted the frame.
  accepted_by text NOT NULL
);
CREATE TRIGGER live_shards_changed AFTER INSERT OR UPDATE OR DELETE ON live_shards
  FOR EACH ROW EXECUTE FUNCTION corvith_notify_change('corvith_live_shards', 'shard_id');

-- The console's users. Ids come from a sequence, which never hands out a number twice.
CREATE TABLE users (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  username text NOT NULL,
  -- User names are unique ignoring ASCII case only, as the embedded store compares them.
  username_key text NOT NULL UNIQUE
    GENERATED ALWAYS AS (translate(username, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')) STORED,
  password_hash text NOT NULL,
  role text NOT NULL,
  enabled boolean NOT NULL DEFAULT true,
  created_utc timestamptz NOT NULL,
  last_login_utc timestamptz,
  -- Sessions issued before this time have ended (sign-out, disable, role change, password reset).
  sessions_valid_from_utc timestamptz
);
CREATE TRIGGER users_changed AFTER INSERT OR UPDATE OR DELETE ON users
  FOR EACH ROW EXECUTE FUNCTION corvith_notify_change('corvith_users', 'id');

-- The player history behind the console's chart: five-minute samples per shard, kept for 24 hours.
CREATE TABLE player_samples (
  shard_id_key text NOT NULL,
  sampled_utc timestamptz NOT NULL,
  online boolean NOT NULL,
  players integer NOT NULL CHECK (players BETWEEN 0 AND 65535),
  load_percent smallint NOT NULL CHECK (load_percent BETWEEN 0 AND 255),
  PRIMARY KEY (shard_id_key, sampled_utc)
);
