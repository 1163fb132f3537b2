import { startMiniPage } from "./mini-page";

startMiniPage();
