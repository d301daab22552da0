"""Rows in the test database, through a real client connection."""
import itertools
import os

import pymysql

from harness import mysql_settings

_ids = itertools.count(int.from_bytes(os.urandom(3), "big") * 1000 + 1_000_000)


def connect():
    s = mysql_settings()
    return pymysql.connect(host=s["host"], port=s["port"], user=s["user"], password=s["password"],
                           database=s["database"], autocommit=True, charset="utf8mb4")


def new_id():
    """An id that no other test uses (the tests share the database and run in parallel)."""
    return next(_ids)


def insert(table, column, row_id, value):
    with connect() as conn, conn.cursor() as cur:
        cur.execute(f"INSERT INTO {table} (id, {column}) VALUES (%s, %s)", (row_id, value))
