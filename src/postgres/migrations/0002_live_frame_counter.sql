-- The counter of the frame behind each live record (the signed form's; NULL for the old form, which
-- carries none), so that every appliance refuses a copy of a frame that another one accepted.
ALTER TABLE live_shards ADD COLUMN frame_counter numeric(20, 0) CHECK (frame_counter >= 0);
