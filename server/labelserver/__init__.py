"""A small stand-in for the labels server and its OpenID Connect authority."""

SERVER_NAME = "Zezove Divera"
SERVER_VERSION = "1.4.0"
RECOMMENDED_CLIENT_VERSION = "4.5"
