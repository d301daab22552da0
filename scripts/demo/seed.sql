-- Rows of the demo database: every group points at a sample picture on the demo origin. The caller sets
-- @origin (for example 'http://127.0.0.1:40123') before running this file.
DELETE FROM web_ad;
DELETE FROM web_member;
DELETE FROM web_images;
DELETE FROM web_article;
DELETE FROM web_article_attribute;

INSERT INTO web_ad (id, image) VALUES
  (1, CONCAT(@origin, '/photo.jpg')),
  (2, CONCAT(@origin, '/banner.bmp'));
INSERT INTO web_member (id, avatar) VALUES
  (1, CONCAT(@origin, '/portrait.webp')),
  (2, CONCAT(@origin, '/badge.png'));
INSERT INTO web_images (id, content) VALUES
  (1, CONCAT(@origin, '/spinner.gif')),
  (2, CONCAT(@origin, '/scan.tif'));
INSERT INTO web_article (id, image) VALUES
  (1, CONCAT(@origin, '/photo.jpg')),
  (2, CONCAT(@origin, '/badge.png')),
  (3, CONCAT(@origin, '/missing.jpg')),
  (4, NULL);
-- The lookup knows this group, but no request path can name it (the route admits letters and digits only).
INSERT INTO web_article_attribute (id, image) VALUES
  (1, CONCAT(@origin, '/scan.tif'));
