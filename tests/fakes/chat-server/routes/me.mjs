// GET and PATCH /api/auth/me: the signed-in user and changes to the profile.
import { jsonBody } from "../lib/http.mjs";
import { handle, requireUser, validationError } from "./auth.mjs";

const EDITABLE = {
  display_name: [1, 120],
  username: [3, 80],
  avatar_color: [1, 64],
  bio: [0, 4000],
  favorite_games: [0, 4000],
  banner_color: [0, 64],
};

export function register(router) {
  router.add(
    "GET",
    "/api/auth/me",
    handle((ctx) => ctx.json(200, { ...requireUser(ctx) })),
  );

  router.add(
    "PATCH",
    "/api/auth/me",
    handle((ctx) => {
      const user = requireUser(ctx);
      const body = jsonBody(ctx);
      const problems = [];
      for (const [field, value] of Object.entries(body)) {
        const limits = EDITABLE[field];
        if (!limits) problems.push([field, "Extra inputs are not permitted", "extra_forbidden"]);
        else if (value === null && field !== "display_name" && field !== "username") continue;
        else if (typeof value !== "string") problems.push([field, "Input should be a valid string", "string_type"]);
        else if (value.length < limits[0]) problems.push([field, `String should have at least ${limits[0]} characters`, "string_too_short"]);
        else if (value.length > limits[1]) problems.push([field, `String should have at most ${limits[1]} characters`, "string_too_long"]);
      }
      if (problems.length) throw validationError(problems);
      Object.assign(user, body);
      ctx.json(200, { ...user });
    }),
  );
}
