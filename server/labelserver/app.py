"""The Flask application: every endpoint under /api/v1/, the OpenID Connect authority under /oidc/, and in test
mode the switches under /test/."""

import html
import json
import logging
import mimetypes
import re
import socket
import struct
import time

from flask import Flask, Response, g, jsonify, request, send_file
from flask.json.provider import DefaultJSONProvider
from werkzeug.exceptions import HTTPException, RequestEntityTooLarge
from werkzeug.routing import BaseConverter, ValidationError

from . import RECOMMENDED_CLIENT_VERSION, SERVER_NAME, SERVER_VERSION
from . import datasets, events, projects
from .access import DISCARDED_BODY, MAX_JSON_BYTES, Access, CappedInput, access
from .auth import CODE_GRANT, DEVICE_GRANT, AuthorizationRequest, user_object
from .dicom import read_identifiers
from .errors import ApiError, OAuthError, invalid, not_found
from .records import GEOMETRIC, INT32_MAX, PIXELWISE, finite, json_field

log = logging.getLogger("labelserver")

EDIT_CONFIG = ("can_edit_config",)
ANNOTATE = ("can_annotate",)
INSTRUCTION_FILE = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]{0,99}$")


class IdConverter(BaseConverter):
    """Identifiers in paths: decimal integers of the 32-bit range; anything else matches no route."""
    regex = r"[0-9]{1,10}"

    def to_python(self, value):
        number = int(value)
        if number > INT32_MAX:
            raise ValidationError()
        return number

    def to_url(self, value):
        return str(value)


class FiniteJSONProvider(DefaultJSONProvider):
    """Answers are JSON the client can parse: never NaN or Infinity."""

    def dumps(self, obj, **kwargs):
        kwargs["allow_nan"] = False
        try:
            return super().dumps(obj, **kwargs)
        except ValueError:
            return super().dumps(finite(obj), **kwargs)


class Services:
    def __init__(self, db, blobs, bus, tokens, settings, faults):
        self.db, self.blobs, self.bus, self.tokens, self.settings, self.faults = \
            db, blobs, bus, tokens, settings, faults


def create_app(services):
    db, blobs, bus, settings = services.db, services.blobs, services.bus, services.settings
    app = Flask("labelserver")
    app.url_map.converters["id"] = IdConverter
    app.url_map.strict_slashes = False
    app.config["MAX_CONTENT_LENGTH"] = settings.max_upload_bytes
    app.json = FiniteJSONProvider(app)
    app.json.sort_keys = False

    # --- plumbing ---------------------------------------------------------------------------------------------

    @app.errorhandler(ApiError)
    def api_error(error):
        response = jsonify({"detail": error.detail})
        response.status_code = error.status
        response.headers.update(error.headers)
        return response

    @app.errorhandler(OAuthError)
    def oauth_error(error):
        response = jsonify({"error": error.error, "error_description": error.description, "detail": error.description})
        response.status_code = error.status
        response.headers["Cache-Control"] = "no-store"
        return response

    @app.errorhandler(HTTPException)
    def http_error(error):
        response = jsonify({"detail": error.description or error.name})
        response.status_code = error.code
        return response

    @app.errorhandler(Exception)
    def unexpected(error):
        log.exception("unexpected error")
        response = jsonify({"detail": "Internal server error"})
        response.status_code = 500
        return response

    @app.before_request
    def inject_faults():
        if not settings.test_mode or request.path.startswith("/test/"):
            return None
        query = request.query_string.decode("latin-1")
        fault = services.faults.take(request.method, request.path + ("?" + query if query else ""))
        if fault is None:
            return None
        if fault.delay:
            time.sleep(fault.delay)
        if fault.cut is not None:
            g.cut_answer = fault.cut
        if fault.reset == "before":
            drop_connection()
            return Response(status=204)
        if fault.reset == "after":
            g.drop_connection = True
        if fault.hold:
            g.hold_answer = fault.hold
        if fault.status is None:
            return None
        return Response(fault.body, status=fault.status, content_type=fault.content_type)

    @app.after_request
    def cut_answer(response):
        """A fault's "cut": the answer announces its whole length, sends that fraction of its body and ends with a
        connection reset, as a proxy that drops the connection mid-body does."""
        cut = g.pop("cut_answer", None)
        sock = request.environ.get("werkzeug.socket")
        if cut is None or sock is None:
            return response
        response.direct_passthrough = False
        body = response.get_data()
        response.headers["Content-Length"] = str(len(body))

        def part_then_reset():
            yield body[:int(len(body) * cut)]
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
            raise ConnectionResetError("answer cut by a test fault")

        response.response = part_then_reset()
        return response

    @app.after_request
    def drop_after_serving(response):
        if g.get("drop_connection"):
            drop_connection()
        return response

    @app.after_request
    def hold_after_serving(response):
        """A fault's "hold": the request is served (what it changes is stored), its answer waits, as a proxy that
        holds it does."""
        if g.get("hold_answer"):
            time.sleep(g.pop("hold_answer"))
        return response

    def drop_connection():
        """Ends the request's connection without an answer, as a network that fails does: the client gets nothing."""
        connection = request.environ.get("werkzeug.socket")
        if connection is not None:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    @app.before_request
    def check_access():
        """Login, rights and body size are checked before any body is read."""
        if request.routing_exception is not None:
            return
        policy = getattr(app.view_functions[request.endpoint], "access", Access())
        try:
            if policy.login:
                user = current_user()
                project_id = request.view_args.get("project_id")
                if project_id is not None:
                    with db.transaction() as tx:
                        projects.require(tx, project_id, user, policy.rights, policy.include_deleted)
            limit = policy.body_limit(settings)
            if request.content_length is not None and request.content_length > limit:
                raise RequestEntityTooLarge()
        except (ApiError, RequestEntityTooLarge):
            if request.content_length is not None and request.content_length <= DISCARDED_BODY:
                request.get_data(cache=False)
            raise
        if request.environ.get("wsgi.input_terminated"):
            request.environ["wsgi.input"] = CappedInput(request.environ["wsgi.input"], limit)

    def delete_blobs_later(tx, names):
        tx.after_commit(lambda: [blobs.delete(name) for name in names])

    def current_user():
        if "user" not in g:
            scheme, _, token = request.headers.get("Authorization", "").partition(" ")
            if scheme.lower() != "bearer" or not token.strip():
                raise ApiError(401, "Not authenticated", {"WWW-Authenticate": "Bearer"})
            g.user = services.tokens.user_of_access_token(token.strip())
        return g.user

    def json_body():
        try:
            text = request.get_data(cache=False).decode("utf-8")
        except UnicodeDecodeError:
            raise invalid(["body"], "must be UTF-8 text")
        return json_field(text, ["body"])

    def project_context(tx, project_id, any_of=(), include_deleted=False):
        row, rights = projects.require(tx, project_id, current_user(), any_of, include_deleted)
        return projects.ProjectView(tx, row), rights

    def query_int(name, default=None):
        value = request.args.get(name)
        if value is None:
            if default is None:
                raise invalid(["query", name], "field required")
            return default
        if not re.fullmatch(r"-?[0-9]{1,10}", value):
            raise invalid(["query", name], "must be an integer")
        return int(value)

    def query_bool(name, default):
        value = request.args.get(name)
        if value is None:
            return default
        if value.lower() not in ("true", "false", "1", "0"):
            raise invalid(["query", name], "must be true or false")
        return value.lower() in ("true", "1")

    def send_blob(name, mimetype, download_name=None):
        try:
            return send_file(blobs.path(name), mimetype=mimetype, as_attachment=download_name is not None,
                             download_name=download_name, conditional=False, etag=False)
        except FileNotFoundError:
            raise not_found("The stored file is missing")

    def image_upload(field):
        upload = request.files.get(field)
        if upload is None:
            raise invalid(["body", field], "field required")
        data = upload.read()
        if not datasets.is_image(data):
            raise invalid(["body", field], "must be a PNG or JPEG image")
        return data

    def store_blobs(tx_action, *contents):
        """Writes the blobs, then runs the transaction; blobs of a failed transaction are removed again."""
        names = blobs.put_all(contents)
        try:
            return tx_action(*names)
        except BaseException:
            for name in names:
                blobs.delete(name)
            raise

    # --- server information and login ---------------------------------------------------------------------------

    @app.get("/api/v1/info")
    @access(login=False)
    def info():
        return jsonify({"name": SERVER_NAME, "version": SERVER_VERSION, "version_warnings": [],
                        "recommend_client_version": RECOMMENDED_CLIENT_VERSION,
                        "supported_data_source_loaders": datasets.SUPPORTED_LOADERS})

    @app.get("/api/v1/oidc")
    @access(login=False)
    def oidc_settings():
        if not settings.oidc:
            return jsonify({})
        return jsonify({"authority_url": request.host_url + "oidc/", "client_id": settings.client_id})

    @app.get("/oidc/.well-known/openid-configuration")
    @access(login=False)
    def discovery():
        base = request.host_url + "oidc/"
        return jsonify({"issuer": base.rstrip("/"), "authorization_endpoint": base + "auth",
                        "device_authorization_endpoint": base + "device/auth", "token_endpoint": base + "token",
                        "grant_types_supported": ["password", "refresh_token", DEVICE_GRANT, CODE_GRANT],
                        "response_types_supported": ["code"], "code_challenge_methods_supported": ["S256"],
                        "token_endpoint_auth_methods_supported": ["none"]})

    def login_page(authorization, message, status=200):
        hidden = "".join("<input type='hidden' name='{}' value='{}'>".format(name, html.escape(value, quote=True))
                         for name, value in authorization.values.items())
        page = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Log in</title></head><body>"
                "<h1>Log in to {server}</h1><p>{message}</p><form method='post'>{hidden}"
                "<p><label>User name <input name='username'></label></p>"
                "<p><label>Password <input name='password' type='password'></label></p>"
                "<p><button type='submit'>Log in</button></p></form></body></html>")
        return Response(page.format(server=html.escape(SERVER_NAME), message=html.escape(message), hidden=hidden),
                        status=status, mimetype="text/html", headers={"Cache-Control": "no-store"})

    def checked_authorization(params):
        """The request, or the redirect that refuses it; a request with an untrusted client or redirect is
        refused here with 400 (ApiError), never redirected."""
        authorization = AuthorizationRequest(params)
        error = services.tokens.check_authorization_request(authorization)
        if error:
            return authorization, Response(status=302, headers={"Location": authorization.redirect(error=error)})
        return authorization, None

    @app.get("/oidc/auth")
    @access(login=False)
    def authorization_page():
        authorization, refusal = checked_authorization(request.args)
        return refusal or login_page(authorization, "Log in to let Ombrelix Dadoru use the labels server.")

    @app.post("/oidc/auth")
    @access(login=False)
    def authorization_login():
        form = request.form
        authorization, refusal = checked_authorization(form)
        if refusal:
            return refusal
        code, error = services.tokens.issue_authorization_code(authorization, form.get("username", ""),
                                                               form.get("password", ""))
        if error:
            return login_page(authorization, error, 400)
        return Response(status=302, headers={"Location": authorization.redirect(code=code), "Cache-Control": "no-store"})

    @app.post("/api/v1/token")
    @app.post("/oidc/token")
    @access(login=False)
    def token():
        form = request.form
        grant = form.get("grant_type", "")
        if grant == "password":
            answer = services.tokens.password_grant(form)
        elif grant == "refresh_token":
            answer = services.tokens.refresh_grant(form)
        elif grant == DEVICE_GRANT:
            answer = services.tokens.device_grant(form)
        elif grant == CODE_GRANT:
            answer = services.tokens.authorization_code_grant(form)
        else:
            raise OAuthError("unsupported_grant_type",
                             "grant_type must be password, refresh_token, device_code or authorization_code")
        response = jsonify(answer)
        response.headers["Cache-Control"] = "no-store"
        return response

    @app.post("/oidc/device/auth")
    @access(login=False)
    def device_authorization():
        response = jsonify(services.tokens.start_device_authorization(request.form, request.host_url))
        response.headers["Cache-Control"] = "no-store"
        return response

    def device_page(message, user_code=""):
        page = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Approve device</title></head><body>"
                "<h1>Approve a device for {server}</h1><p>{message}</p><form method='post'>"
                "<p><label>Code <input name='user_code' value='{code}'></label></p>"
                "<p><label>User name <input name='username'></label></p>"
                "<p><label>Password <input name='password' type='password'></label></p>"
                "<p><button type='submit'>Approve</button></p></form></body></html>")
        return Response(page.format(server=html.escape(SERVER_NAME), message=html.escape(message),
                                    code=html.escape(user_code, quote=True)), mimetype="text/html")

    @app.get("/oidc/device")
    @access(login=False)
    def device_verification_page():
        return device_page("Enter the code your application shows, and log in.", request.args.get("user_code", ""))

    @app.post("/oidc/device")
    @access(login=False)
    def device_verification():
        form = request.form
        error = services.tokens.approve_device(form.get("user_code", ""), form.get("username", ""),
                                               form.get("password", ""))
        if error:
            response = device_page(error, form.get("user_code", ""))
            response.status_code = 400
            return response
        return device_page("The device is approved. You can close this page.")

    @app.get("/api/v1/users")
    def list_users():
        current_user()
        with db.transaction() as tx:
            return jsonify([user_object(row) for row in tx.all("SELECT * FROM users ORDER BY id")])

    # --- projects ---------------------------------------------------------------------------------------------

    @app.get("/api/v1/projects/")
    def list_projects():
        with db.transaction() as tx:
            return jsonify(projects.list_for(tx, current_user()))

    @app.post("/api/v1/projects/")
    @access(body=MAX_JSON_BYTES)
    def create_project():
        body = json_body()
        with db.transaction() as tx:
            project_id = projects.create(tx, body, current_user())
            record = projects.ProjectView(tx, projects.find(tx, project_id)).record()
        return jsonify(record), 201

    @app.get("/api/v1/projects/<id:project_id>")
    def get_project(project_id):
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id)
            return jsonify(view.record())

    @app.put("/api/v1/projects/<id:project_id>")
    @access(rights=EDIT_CONFIG, body=MAX_JSON_BYTES)
    def edit_project(project_id):
        body = json_body()
        with db.transaction() as tx:
            project_context(tx, project_id, EDIT_CONFIG)
            delete_blobs_later(tx, projects.edit(tx, bus, project_id, body, current_user()))
            return jsonify(projects.ProjectView(tx, projects.find(tx, project_id)).record())

    @app.delete("/api/v1/projects/<id:project_id>")
    @access(rights=("can_delete",))
    def delete_project(project_id):
        with db.transaction() as tx:
            project_context(tx, project_id, ("can_delete",))
            delete_blobs_later(tx, projects.delete(tx, bus, project_id))
        return "", 204

    @app.get("/api/v1/projects/<id:project_id>/meta_data")
    def get_meta_data(project_id):
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id)
            return jsonify(json.loads(view.row["meta_data"]))

    @app.put("/api/v1/projects/<id:project_id>/meta_data")
    @access(rights=("can_annotate", "can_edit_config"), body=MAX_JSON_BYTES)
    def put_meta_data(project_id):
        body = json_body()
        with db.transaction() as tx:
            project_context(tx, project_id, ("can_annotate", "can_edit_config"))
            projects.replace_meta_data(tx, project_id, body)
            return jsonify(json.loads(projects.find(tx, project_id)["meta_data"]))

    @app.get("/api/v1/projects/<id:project_id>/user/me")
    def my_permissions(project_id):
        user = current_user()
        with db.transaction() as tx:
            _, rights = project_context(tx, project_id)
        # The client reads the delete right under "can_delete " (with a blank); both spellings are sent.
        return jsonify(dict({"user_id": user["id"], "user_name": user["name"], "display_name": user["display_name"],
                             "can_delete ": rights["can_delete"]}, **rights))

    @app.get("/api/v1/projects/<id:project_id>/permissions")
    @access(rights=EDIT_CONFIG)
    def list_permissions(project_id):
        with db.transaction() as tx:
            project_context(tx, project_id, EDIT_CONFIG)
            return jsonify(projects.members(tx, project_id))

    def user_by_name(tx, name):
        row = tx.one("SELECT * FROM users WHERE name = ?", (name,))
        if row is None:
            raise not_found("Unknown user")
        return row

    @app.put("/api/v1/projects/<id:project_id>/permissions/<user_name>")
    @access(rights=EDIT_CONFIG, body=MAX_JSON_BYTES)
    def set_permissions(project_id, user_name):
        body = json_body()
        if not isinstance(body, dict) or any(key not in projects.RIGHTS or not isinstance(value, bool)
                                             for key, value in body.items()):
            raise invalid(["body"], "must be an object of the rights " + ", ".join(projects.RIGHTS) + " as booleans")
        with db.transaction() as tx:
            project_context(tx, project_id, EDIT_CONFIG)
            projects.set_rights(tx, bus, project_id, user_by_name(tx, user_name)["id"], body)
            return jsonify(projects.members(tx, project_id))

    @app.delete("/api/v1/projects/<id:project_id>/permissions/<user_name>")
    @access(rights=EDIT_CONFIG)
    def remove_permissions(project_id, user_name):
        with db.transaction() as tx:
            project_context(tx, project_id, EDIT_CONFIG)
            projects.remove_member(tx, bus, project_id, user_by_name(tx, user_name)["id"])
        return "", 204

    @app.get("/api/v1/projects/<id:project_id>/instructions")
    def get_instructions(project_id):
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id)
        return Response(view.row["instructions"], mimetype="text/html")

    @app.put("/api/v1/projects/<id:project_id>/instructions")
    @access(rights=EDIT_CONFIG, body=MAX_JSON_BYTES)
    def put_instructions(project_id):
        try:
            instructions = request.get_data(cache=False).decode("utf-8")
        except UnicodeDecodeError:
            raise invalid(["body"], "must be UTF-8 text")
        with db.transaction() as tx:
            project_context(tx, project_id, EDIT_CONFIG)
            tx.execute("UPDATE projects SET instructions = ? WHERE id = ?", (instructions, project_id))
        return "", 204

    def instruction_file_name(name):
        if not INSTRUCTION_FILE.match(name):
            raise invalid(["path", "name"], "must be 1 to 100 of A-Z a-z 0-9 . _ - and not start with a dot")
        return name

    @app.get("/api/v1/projects/<id:project_id>/instructions/files/<name>")
    def get_instruction_file(project_id, name):
        with db.transaction() as tx:
            project_context(tx, project_id)
            row = tx.one("SELECT * FROM instruction_files WHERE project_id = ? AND name = ?",
                         (project_id, instruction_file_name(name)))
        if row is None:
            raise not_found("File not found")
        return send_blob(row["blob"], row["content_type"])

    @app.put("/api/v1/projects/<id:project_id>/instructions/files/<name>")
    @access(rights=EDIT_CONFIG, body=MAX_JSON_BYTES)
    def put_instruction_file(project_id, name):
        name = instruction_file_name(name)
        content_type = mimetypes.guess_type(name)[0] or "application/octet-stream"

        def save(blob):
            with db.transaction() as tx:
                old = tx.one("SELECT blob FROM instruction_files WHERE project_id = ? AND name = ?", (project_id, name))
                tx.execute("INSERT OR REPLACE INTO instruction_files (project_id, name, blob, content_type) "
                           "VALUES (?, ?, ?, ?)", (project_id, name, blob, content_type))
                if old is not None:
                    delete_blobs_later(tx, [old["blob"]])
        store_blobs(save, request.get_data(cache=False))
        return "", 204

    @app.delete("/api/v1/projects/<id:project_id>/instructions/files/<name>")
    @access(rights=EDIT_CONFIG)
    def delete_instruction_file(project_id, name):
        with db.transaction() as tx:
            project_context(tx, project_id, EDIT_CONFIG)
            row = tx.one("SELECT blob FROM instruction_files WHERE project_id = ? AND name = ?",
                         (project_id, instruction_file_name(name)))
            if row is None:
                raise not_found("File not found")
            tx.execute("DELETE FROM instruction_files WHERE project_id = ? AND name = ?", (project_id, name))
            delete_blobs_later(tx, [row["blob"]])
        return "", 204

    # --- events -----------------------------------------------------------------------------------------------

    @app.get("/api/v1/projects/<id:project_id>/events")
    @access(include_deleted=True)
    def get_events(project_id):
        blocking = query_bool("blocking", False)
        timepoint = max(0, query_int("timepoint", 0))
        with db.transaction() as tx:
            project_context(tx, project_id, include_deleted=True)
        return jsonify(events.poll(db, bus, project_id, timepoint, blocking, settings.event_hold))

    @app.get("/api/v1/projects/<id:project_id>/latest_event_timestamp")
    @access(include_deleted=True)
    def latest_event_timestamp(project_id):
        with db.transaction() as tx:
            project_context(tx, project_id, include_deleted=True)
        return Response(str(events.latest_timestamp(db, project_id)), mimetype="text/plain")

    # --- datasets ---------------------------------------------------------------------------------------------

    @app.get("/api/v1/projects/<id:project_id>/datasets")
    def list_datasets(project_id):
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id)
            return jsonify(datasets.list_records(tx, view, request.args.get("seriesInstanceUID")))

    @app.post("/api/v1/projects/<id:project_id>/datasets")
    @access(rights=("can_add_data",), upload=True)
    def upload_dataset(project_id):
        upload = request.files.get("file")
        thumbnail = request.files.get("thumbnail")
        thumbnail_bytes = thumbnail.read() if thumbnail is not None else None
        if thumbnail_bytes is not None and not datasets.is_image(thumbnail_bytes):
            raise invalid(["body", "thumbnail"], "must be a PNG or JPEG image")

        def insert(file_blob, thumbnail_blob):
            identifiers, digest = ("", "", ""), None
            if file_blob is not None:
                identifiers = read_identifiers(blobs.path(file_blob))
                digest = datasets.file_hash(blobs.path(file_blob))
            with db.transaction() as tx:
                view, _ = project_context(tx, project_id, ("can_add_data",))
                fields = datasets.parse_upload(view, request.form, upload is not None, identifiers)
                file_name = datasets.safe_file_name(upload.filename) if upload is not None else None
                dataset_id = datasets.insert(tx, bus, view, fields, file_blob, file_name, digest, thumbnail_blob)
                return datasets.record(tx, view, datasets.find(tx, view, dataset_id))
        record = store_blobs(insert, upload.stream if upload is not None else None, thumbnail_bytes)
        return jsonify(record), 201

    @app.get("/api/v1/projects/<id:project_id>/datasets/<id:dataset_id>")
    def get_dataset(project_id, dataset_id):
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id)
            return jsonify(datasets.record(tx, view, datasets.find(tx, view, dataset_id)))

    @app.put("/api/v1/projects/<id:project_id>/datasets/<id:dataset_id>")
    @access(body=MAX_JSON_BYTES)
    def update_dataset(project_id, dataset_id):
        body = json_body()
        with db.transaction() as tx:
            view, rights = project_context(tx, project_id)
            return jsonify(datasets.update(tx, bus, view, datasets.find(tx, view, dataset_id), body, rights))

    @app.delete("/api/v1/projects/<id:project_id>/datasets/<id:dataset_id>")
    @access(rights=("can_delete_data",))
    def delete_dataset(project_id, dataset_id):
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id, ("can_delete_data",))
            delete_blobs_later(tx, datasets.delete(tx, bus, view, datasets.find(tx, view, dataset_id), current_user()))
        return "", 204

    @app.get("/api/v1/projects/<id:project_id>/datasets/<id:dataset_id>/download")
    def download_dataset(project_id, dataset_id):
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id)
            row = datasets.find(tx, view, dataset_id)
        if row["file_blob"] is None:
            raise not_found("The dataset's image is kept in an external storage")
        return send_blob(row["file_blob"], "application/octet-stream", row["file_name"])

    @app.get("/api/v1/projects/<id:project_id>/datasets/<id:dataset_id>/thumbnail")
    def get_thumbnail(project_id, dataset_id):
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id)
            row = datasets.find(tx, view, dataset_id)
        if row["thumbnail_blob"] is None:
            raise not_found("The dataset has no thumbnail")
        return send_blob(row["thumbnail_blob"], "image/png")

    @app.put("/api/v1/projects/<id:project_id>/datasets/<id:dataset_id>/thumbnail")
    @access(rights=("can_annotate", "can_edit_data"), body=MAX_JSON_BYTES)
    def put_thumbnail(project_id, dataset_id):
        def save(blob):
            with db.transaction() as tx:
                view, _ = project_context(tx, project_id, ("can_annotate", "can_edit_data"))
                old = datasets.set_thumbnail(tx, bus, view, datasets.find(tx, view, dataset_id), blob)
                delete_blobs_later(tx, [old] if old else [])
        store_blobs(save, image_upload("file"))
        return "", 204

    @app.get("/api/v1/projects/<id:project_id>/datasets/<id:dataset_id>/uids")
    def dataset_uids(project_id, dataset_id):
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id)
            row = datasets.find(tx, view, dataset_id)
        return jsonify({"instance_uids": json.loads(row["instance_uids"])})

    @app.get("/api/v1/projects/<id:project_id>/locks")
    def list_locks(project_id):
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id)
            return jsonify(datasets.locks_of(tx, bus, view))

    @app.put("/api/v1/projects/<id:project_id>/datasets/<id:dataset_id>/lock/<token>")
    @access(rights=ANNOTATE)
    def lock_dataset(project_id, dataset_id, token):
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id, ANNOTATE)
            return jsonify(datasets.lock(tx, bus, view, datasets.find(tx, view, dataset_id), current_user(), token,
                                         settings.lock_duration))

    # Giving a lock back needs only the holder's token: whoever lost the right to annotate must still be able to.
    @app.delete("/api/v1/projects/<id:project_id>/datasets/<id:dataset_id>/lock/<token>")
    def unlock_dataset(project_id, dataset_id, token):
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id)
            datasets.unlock(tx, bus, view, datasets.find(tx, view, dataset_id), current_user(), token)
        return "", 204

    # --- layers -----------------------------------------------------------------------------------------------

    LAYER = "/api/v1/projects/<id:project_id>/datasets/<id:dataset_id>/layers/<id:layer_id>"

    @app.get(LAYER)
    def get_layer(project_id, dataset_id, layer_id):
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id)
            row = datasets.find(tx, view, dataset_id)
            layer = datasets.layer_of(view, layer_id)
            if layer["type"] == GEOMETRIC:
                return jsonify(datasets.annotations_of(tx, row, layer_id))
            versions = datasets.versions(tx, row, layer_id)
        if query_bool("all_versions", False):
            return jsonify(versions)
        if not versions:
            raise not_found("The layer has no label map for this dataset")
        return jsonify(versions[-1])

    @app.post(LAYER)
    @access(rights=ANNOTATE, upload=True)
    def post_layer(project_id, dataset_id, layer_id):
        form, user = request.form, current_user()
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id, ANNOTATE)
            layer = datasets.layer_of(view, layer_id)
            row = datasets.find(tx, view, dataset_id)
            if layer["type"] == GEOMETRIC:
                datasets.save_annotations(tx, bus, view, row, layer, user, form.get("lock_token"),
                                          form.get("annotations", "[]"))
                return jsonify(datasets.annotations_of(tx, row, layer_id))
            fields = datasets.parse_labelmap_fields(form)
            # Checked before the bytes are stored, and once more when the version is added.
            datasets.check_labelmap_upload(tx, bus, view, row, layer, user, fields)
        upload = request.files.get("file")
        if upload is None:
            raise invalid(["body", "file"], "field required")
        thumbnail = request.files.get("thumbnail")
        thumbnail_bytes = thumbnail.read() if thumbnail is not None else None
        if thumbnail_bytes is not None and not datasets.is_image(thumbnail_bytes):
            raise invalid(["body", "thumbnail"], "must be a PNG or JPEG image")

        def save(file_blob, thumbnail_blob):
            with db.transaction() as tx:
                view, _ = project_context(tx, project_id, ANNOTATE)
                layer = datasets.layer_of(view, layer_id, PIXELWISE)
                row = datasets.find(tx, view, dataset_id)
                version = datasets.add_labelmap(tx, bus, view, row, layer, user, fields, file_blob, thumbnail_blob)
                return datasets.version_info(tx, row, layer_id, version)
        return jsonify(store_blobs(save, upload.stream, thumbnail_bytes)), 201

    @app.put(LAYER)
    @access(rights=ANNOTATE, body=MAX_JSON_BYTES)
    def rename_labelmap_version(project_id, dataset_id, layer_id):
        version = query_int("version")
        body = json_body()
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id, ANNOTATE)
            row = datasets.find(tx, view, dataset_id)
            datasets.layer_of(view, layer_id, PIXELWISE)
            datasets.rename_version(tx, row, layer_id, version, body)
        return "", 204

    def requested_labelmap(project_id, dataset_id, layer_id):
        """The stored label map of the layer in the version the query names (the latest without one), or None."""
        version = query_int("version", 0) or None
        with db.transaction() as tx:
            view, _ = project_context(tx, project_id)
            row = datasets.find(tx, view, dataset_id)
            datasets.layer_of(view, layer_id, PIXELWISE)
            return datasets.labelmap(tx, row, layer_id, version)

    @app.get(LAYER + "/download")
    def download_labelmap(project_id, dataset_id, layer_id):
        labelmap = requested_labelmap(project_id, dataset_id, layer_id)
        if labelmap is None:
            raise not_found("No label map stored")
        return send_blob(labelmap["file_blob"], "application/octet-stream",
                         "{}_{}_v{}.oxf".format(dataset_id, layer_id, labelmap["version"]))

    @app.get(LAYER + "/thumbnail")
    def labelmap_thumbnail(project_id, dataset_id, layer_id):
        labelmap = requested_labelmap(project_id, dataset_id, layer_id)
        if labelmap is None or labelmap["thumbnail_blob"] is None:
            raise not_found("No label-map thumbnail stored")
        return send_blob(labelmap["thumbnail_blob"], "image/png")

    # --- test switches ----------------------------------------------------------------------------------------

    if settings.test_mode:
        @app.post("/test/faults")
        @access(login=False)
        def add_fault():
            return jsonify({"id": services.faults.add(json_body())}), 201

        @app.delete("/test/faults")
        @access(login=False)
        def clear_faults():
            services.faults.clear()
            return "", 204

        @app.post("/test/config")
        @access(login=False)
        def change_settings():
            body = json_body()
            if not isinstance(body, dict):
                raise invalid(["body"], "must be a JSON object")
            for key, value in body.items():
                try:
                    settings.check(key, value)
                except ValueError as error:
                    raise invalid(["body", key], str(error))
            for key, value in body.items():
                setattr(settings, key, value)
            return jsonify({key: getattr(settings, key) for key in settings.ADJUSTABLE})

    return app
