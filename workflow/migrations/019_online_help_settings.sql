ALTER TABLE app_settings ADD COLUMN online_help_base_url TEXT;
