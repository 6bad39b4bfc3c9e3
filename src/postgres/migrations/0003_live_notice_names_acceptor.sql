-- A live record's notification names the appliance process that wrote it ("shard id|acceptor"), so that
-- the writer skips its own records without reading them back; a deletion names the shard only.
CREATE FUNCTION corvith_notify_live_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'DELETE' THEN
    PERFORM pg_notify('corvith_live_shards', OLD.shard_id);
  ELSE
    PERFORM pg_notify('corvith_live_shards', NEW.shard_id || '|' || NEW.accepted_by);
  END IF;
  RETURN NULL;
END
$$;
DROP TRIGGER live_shards_changed ON live_shards;
CREATE TRIGGER live_shards_changed AFTER INSERT OR UPDATE OR DELETE ON live_shards
  FOR EACH ROW EXECUTE FUNCTION corvith_notify_live_change();
